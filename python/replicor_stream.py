"""Read Replicor Streams (docs/stream-format.md) into Python objects, on Debian's python3-cbor2.

    import replicor_stream
    library = replicor_stream.read_file("library.rpl")
    library.class_name, library.properties["Name"]

An object Stream becomes a StreamObject (class name and properties in written order), Nothing
(an object property holding no object) becomes None, an array Stream a StreamArray (element type, bounds, elements in row order; a run
of elements left out, as an Object array's may be, is one Absent(n)). A Stream written with
TrackObjects numbers its objects (StreamObject.number) and writes an object met again as a
Reference to its number, whose `target` is that very StreamObject, so shared objects are shared
and cycles closed here too; a reference to a number that no object written before it
carries raises StreamError.
Every value keeps its VarType: Long, Double, Boolean and String are Python's int, float, bool
and str; the others have types of their own here (Integer, Byte, Single, Currency, Date,
ErrorValue, DecimalValue, StringBytes, ByteArray, EMPTY, NULL). The Null value is NULL, never
None: None is Nothing, so a Variant holding Null and an object property holding nothing stay
apart. to_json_form() gives the nested
JSON form that `replicor dump --nested` prints for the same Stream.

Nested Streams are followed by recursion, so a graph deeper than Python's recursion limit
raises RecursionError; `replicor dump` (flat) reads any depth. Bytes that are not a whole
Stream (damaged, cut short) raise StreamError, with the file's path and the offset from the
start of the file.
"""

import datetime
import decimal
import io
import math
import struct


from cbor2.types import CBORError, CBORDecodeEOF
from cbor2.decoder import CBORDecoder, undefined as _undefined

MAGIC = bytes.fromhex("d9d9f7d952b1bf")

VAR_TYPE_NAMES = {
    0: "Empty", 1: "Null", 2: "Integer", 3: "Long", 4: "Single", 5: "Double", 6: "Currency",
    7: "Date", 8: "String", 9: "Object", 10: "Error", 11: "Boolean", 12: "Variant",
    14: "Decimal", 17: "Byte",
}


class StreamError(ValueError):
    """Bytes that do not read as a Stream: why, the offset from the start of the outermost
    Stream (the file) where reading stopped, and the file's path (None for bytes given)."""

    def __init__(self, reason, offset, path=None):
        super().__init__(reason)
        self.reason, self.offset, self.path = reason, offset, path

    def __str__(self):
        text = "%s (at offset %d)" % (self.reason, self.offset)
        return text if self.path is None else "%s: %s" % (self.path, text)


class _Singleton:
    def __init__(self, name):
        self._name = name

    def __repr__(self):
        return self._name


EMPTY = _Singleton("EMPTY")
"""The Empty value (never assigned); Null is NULL, Nothing is None."""
NULL = _Singleton("NULL")


class Integer(int):
    """A 16-bit Integer (a Long is a plain int)."""


class Byte(int):
    """A Byte, 0 to 255."""


class ErrorValue(int):
    """An Error value (what CVErr gives)."""


class Single(float):
    """A 32-bit Single (a Double is a plain float)."""


class Currency(decimal.Decimal):
    """A Currency amount, exact to four decimals."""


class DecimalValue(decimal.Decimal):
    """A Decimal, its scale kept (1.50 stays 1.50)."""


class StringBytes(bytes):
    """A String whose bytes are not UTF-8, byte for byte."""


class Date:
    """An automation date: days since 1899-12-30, the fraction's magnitude the time of day."""

    def __init__(self, days):
        self.days = days

    def __eq__(self, other):
        return isinstance(other, Date) and struct.pack(">d", self.days) == struct.pack(">d", other.days)

    def __repr__(self):
        return "Date(%r)" % self.days

    def iso(self):
        """YYYY-MM-DDTHH:MM:SS to the nearest second; None outside years 100 to 9999."""
        if not (-657434.0 <= self.days < 2958466.0):
            return None
        day = math.trunc(self.days)
        seconds = math.floor(abs(self.days - day) * 86400.0 + 0.5)
        if seconds == 86400:
            day, seconds = day + 1, 0
        try:
            moment = datetime.datetime(1899, 12, 30) + datetime.timedelta(days=day, seconds=seconds)
        except OverflowError:
            return None
        return "%04d-%02d-%02dT%02d:%02d:%02d" % (
            moment.year, moment.month, moment.day, moment.hour, moment.minute, moment.second)


def _days_of(iso):
    moment = datetime.datetime.strptime(iso, "%Y-%m-%dT%H:%M:%S")
    days = (moment.date() - datetime.date(1899, 12, 30)).days
    time = (moment.hour * 3600 + moment.minute * 60 + moment.second) / 86400.0
    return days + time if days >= 0 else days - time


class ByteArray:
    """A Byte array: its bytes and lower bound; `data` is None when unallocated."""

    def __init__(self, data, lower=0):
        self.data, self.lower = data, lower

    def __eq__(self, other):
        return isinstance(other, ByteArray) and (self.data, self.lower) == (other.data, other.lower)

    def __repr__(self):
        return "ByteArray(%r, %d)" % (self.data, self.lower)


class StreamObject:
    """An object Stream: its class name and its properties, in written order, and its number
    ("@ID#") when the Stream was written with TrackObjects (else None)."""

    def __init__(self, class_name, properties, number=None):
        self.class_name, self.properties, self.number = class_name, properties, number

    def __repr__(self):
        if self.number is None:
            return "StreamObject(%r, %r)" % (self.class_name, self.properties)
        return "StreamObject(%r, %r, %r)" % (self.class_name, self.properties, self.number)


class Reference:
    """An object met again (TrackObjects): the number of the object it stands for, and that
    StreamObject as `target`."""

    def __init__(self, number, target):
        self.number, self.target = number, target

    def __repr__(self):
        return "Reference(%r)" % self.number


class Absent:
    """A run of `count` array elements left out (objects the writer did not write)."""

    def __init__(self, count):
        self.count = count

    def __eq__(self, other):
        return isinstance(other, Absent) and self.count == other.count

    def __repr__(self):
        return "Absent(%r)" % self.count


class StreamArray:
    """An array Stream: element VarType, bounds [(lower, upper), ...] ([] when unallocated) and
    elements in row order (last index fastest)."""

    def __init__(self, element_type, bounds, elements):
        self.element_type, self.bounds, self.elements = element_type, bounds, elements

    def __repr__(self):
        return "StreamArray(%r, %r, %r)" % (self.element_type, self.bounds, self.elements)


class Bag:
    """A document that is not an object or array Stream as Replicor writes it: its entries."""

    def __init__(self, entries):
        self.entries = entries


class _Nested(bytes):
    """A byte string holding a nested document written in place (a 4-byte length), and where
    it starts in the outermost Stream (`offset`)."""


class _Document(dict):
    """The entries of one property-bag document."""


def _raw(value):
    return value.data if isinstance(value, ByteArray) else value


def _tag_hook(decoder, tag):
    value = tag.value
    if tag.tag == 0x52B1:
        return _Document(value)
    if tag.tag == 0x5202:
        return Integer(value)
    if tag.tag == 0x5211:
        return Byte(value)
    if tag.tag == 0x520A:
        return ErrorValue(value)
    if tag.tag == 0x5206:
        return Currency(decimal.Decimal(value).scaleb(-4))
    if tag.tag == 0x5207:
        return Date(value)
    if tag.tag == 0x5208:
        try:
            return _raw(value).decode("utf-8")
        except UnicodeDecodeError:
            return StringBytes(_raw(value))
    if tag.tag == 0x520E:
        scale, negative, magnitude = value
        digits = tuple(int(d) for d in str(int.from_bytes(_raw(magnitude), "big")))
        return DecimalValue(decimal.Decimal((1 if negative else 0, digits, -scale)))
    if tag.tag == 0x7211:
        return ByteArray(None) if value is None else ByteArray(_raw(value[1]), value[0])
    raise ValueError("not a Replicor Stream: unknown tag %d" % tag.tag)


class _StreamDecoder(CBORDecoder):
    # cbor2 gives a float32 and a float64 alike, and every byte string alike: the first byte
    # tells a Single from a Double and a nested document (4-byte length) from a Byte array.
    def _decode(self, immutable=False, unshared=False):
        start = self.fp.tell()
        first = self.fp.read(1)
        if not first:
            raise CBORDecodeEOF("the bytes end inside a value")
        self.fp.seek(-1, io.SEEK_CUR)
        if first == b"\xfa":
            self.fp.seek(1, io.SEEK_CUR)
            return Single(struct.unpack(">f", self.read(4))[0])
        try:
            value = super()._decode(immutable, unshared)
        except Exception:
            # The innermost value that does not read is the one to name.
            if self.failed_at is None:
                self.failed_at = start
            raise
        if isinstance(value, bytes) and not isinstance(value, StringBytes):
            if first == b"\x5a" and value[:7] == MAGIC:
                nested = _Nested(value)
                nested.offset = self.base + start + 5  # after the head and its 4-byte length
                return nested
            if 0x40 <= first[0] <= 0x5B:
                return ByteArray(bytes(value), 0)
        if value is _undefined:
            return EMPTY
        if value is None:
            return NULL
        return value


def _load(data, base):
    if data[:7] != MAGIC:
        raise StreamError("not a Replicor Stream: it does not open with the Stream's bytes", base)
    with io.BytesIO(data) as fp:
        decoder = _StreamDecoder(fp, tag_hook=_tag_hook)
        decoder.base, decoder.failed_at = base, None
        try:
            document = decoder.decode()
        except (CBORError, EOFError, ValueError, TypeError, ArithmeticError, LookupError,
                struct.error) as e:
            if isinstance(e, StreamError):
                raise
            if isinstance(e, EOFError) or fp.tell() >= len(data):
                reason, at = "the bytes end inside a value", len(data)
            else:
                reason, at = "a damaged value", decoder.failed_at or fp.tell()
            raise StreamError("not a Replicor Stream: " + reason, base + at) from None
        if not isinstance(document, _Document) or not all(type(k) is str for k in document):
            raise StreamError("not a Replicor Stream: no property bag of named entries", base)
        if fp.read(1):
            raise StreamError("not a Replicor Stream: bytes after the document", base + fp.tell() - 1)
    return document


def _value(value, objects):
    return _read(bytes(value), objects, value.offset) if isinstance(value, _Nested) else value


def _element_keys(bounds):
    index = [lower for lower, _ in bounds]
    count = 1
    for lower, upper in bounds:
        count *= upper - lower + 1
    for _ in range(count):
        yield ".".join(str(i) for i in index)
        for d in reversed(range(len(index))):
            if index[d] < bounds[d][1]:
                index[d] += 1
                break
            index[d] = bounds[d][0]


def _positions(keys, bounds):
    """The row-order places of the element keys, or None unless they are indices within the
    bounds, written as the writer writes them, in row order."""
    positions = []
    for key in keys:
        parts = key.split(".")
        if len(parts) != len(bounds):
            return None
        position = 0
        for part, (lower, upper) in zip(parts, bounds):
            try:
                index = int(part)
            except ValueError:
                return None
            if str(index) != part or not lower <= index <= upper:
                return None
            position = position * (upper - lower + 1) + index - lower
        if positions and position <= positions[-1]:
            return None
        positions.append(position)
    return positions


def _with_absent(positions, values, count, objects):
    elements, previous = [], -1
    for position, value in zip(positions, values):
        if position > previous + 1:
            elements.append(Absent(position - previous - 1))
        elements.append(_value(value, objects))
        previous = position
    if count > previous + 1:
        elements.append(Absent(count - previous - 1))
    return elements


def _read(data, objects, base):
    document = _load(data, base)
    keys = list(document)
    descriptor = document.get("@SF#") if keys and keys[0] == "@SF#" else None
    if descriptor == 17 and len(keys) > 1 and keys[1] == "@OT#":
        first, number = 2, None
        if len(keys) > 2 and keys[2] == "@ID#":
            number, first = document["@ID#"], 3
        if number is None or type(number) is int:
            # Registered before its properties are read: a cycle leads back to it.
            result = StreamObject(document["@OT#"], {}, number)
            if number is not None:
                objects.setdefault(number, result)
            for k, v in list(document.items())[first:]:
                result.properties[k] = _value(v, objects)
            return result
    if descriptor == 529 and len(keys) == 1:
        return None
    if descriptor == 49 and keys == ["@SF#", "@RF#"] and type(document["@RF#"]) is int:
        number = document["@RF#"]
        if number not in objects:
            raise StreamError("a reference to object %d, which no object written before it "
                              "carries" % number, base)
        return Reference(number, objects[number])
    if isinstance(descriptor, int) and (descriptor & 0xFF) == 33:
        dims = (descriptor >> 16) & 15
        element_type = (descriptor >> 24) & 0xFF
        if dims == 0:
            return StreamArray(element_type, [], [])
        bounds = [(document.get("D%d" % d), document.get("G%d" % d)) for d in range(1, dims + 1)]
        bag = document.get("@AE#")
        if not isinstance(bag, _Nested) or not all(
                type(l) is int and type(u) is int and u >= l - 1 for l, u in bounds):
            raise StreamError("an array Stream without its bounds and elements", base)
        elements = _load(bytes(bag), bag.offset)
        count = 1
        for lower, upper in bounds:
            count *= upper - lower + 1
        if len(elements) == count and list(elements) == list(_element_keys(bounds)):
            return StreamArray(element_type, bounds,
                               [_value(v, objects) for v in elements.values()])
        # An Object or Variant array may leave element objects out.
        if len(elements) < count <= 2 ** 53 and element_type in (9, 12):
            positions = _positions(list(elements), bounds)
            if positions is not None:
                return StreamArray(element_type, bounds,
                                   _with_absent(positions, elements.values(), count, objects))
    return Bag([(k, _value(v, objects)) for k, v in document.items()])


def read_stream(data):
    """The object, None (Nothing), array or Bag that the Stream `data` holds."""
    return _read(data, {}, 0)


def read_file(path):
    """read_stream of a Stream file's bytes; a StreamError names the file."""
    with open(path, "rb") as f:
        data = f.read()
    try:
        return read_stream(data)
    except StreamError as e:
        e.path = path
        raise


def _shortest_single(value):
    for digits in range(1, 10):
        text = "%.*g" % (digits, value)
        try:
            if struct.unpack(">f", struct.pack(">f", float(text)))[0] == value:
                return float(text)
        except OverflowError:  # rounded past the largest Single
            continue
    return value


def _special(value, width):
    if math.isinf(value):
        return "Infinity" if value > 0 else "-Infinity"
    bits = struct.unpack(">Q", struct.pack(">d", value))[0] if width == 8 else \
        struct.unpack(">I", struct.pack(">f", value))[0]
    canonical = 0x7FF8000000000000 if width == 8 else 0x7FC00000
    return "NaN" if bits == canonical else "0x%x" % bits


def _double_text(value):
    """The shortest text that reads back as `value`, as the tool writes it: fixed or with an
    exponent, whichever is shorter (fixed on a tie), always with a point or an exponent."""
    d = decimal.Decimal(repr(value)).normalize()
    sign, digits, exponent = d.as_tuple()
    fixed = format(d, "f")
    power = len(digits) - 1 + exponent
    mantissa = str(digits[0]) + ("." + "".join(map(str, digits[1:])) if len(digits) > 1 else "")
    scientific = ("-" if sign else "") + mantissa + "e" + ("-" if power < 0 else "+") + \
        "%02d" % abs(power)
    text = fixed if len(fixed) <= len(scientific) else scientific
    return text if "." in text or "e" in text else text + ".0"


def to_json_form(value, in_double_array=False):
    """The value in the JSON form of docs/json-form.md, nested Streams in place."""
    if isinstance(value, StreamObject):
        form = {"kind": "object", "class": value.class_name}
        if value.number is not None:
            form["$id"] = value.number
        form["properties"] = {k: to_json_form(v) for k, v in value.properties.items()}
        return {"$stream": form}
    if isinstance(value, Reference):
        return {"$ref": value.number}
    if isinstance(value, Absent):
        return {"$absent": value.count}
    if value is None:
        return {"$stream": {"kind": "nothing"}}
    if isinstance(value, StreamArray):
        name = VAR_TYPE_NAMES.get(value.element_type, value.element_type)
        return {"$stream": {"kind": "array", "elementType": name,
                            "bounds": [list(b) for b in value.bounds],
                            "elements": [to_json_form(v, value.element_type == 5)
                                         for v in value.elements]}}
    if isinstance(value, Bag):
        raise ValueError("a Bag has no JSON form here")
    if value is EMPTY:
        return {"$Empty": None}
    if value is NULL:
        return None
    if isinstance(value, bool):
        return value
    for kind in (Integer, Byte, ErrorValue):
        if isinstance(value, kind):
            return {"$" + ("Error" if kind is ErrorValue else kind.__name__): int(value)}
    if isinstance(value, Single):
        if value == 0 and math.copysign(1, value) < 0:
            return {"$Single": "-0.0"}
        return {"$Single": _shortest_single(value) if math.isfinite(value) else _special(value, 4)}
    if isinstance(value, float):
        if not math.isfinite(value):
            return {"$Double": _special(value, 8)}
        # As the tool writes it, so that jq (which prints 27.0 as 27) keeps the type.
        negative_zero = value == 0 and math.copysign(1, value) < 0
        if negative_zero or (not in_double_array and value == math.trunc(value)):
            return {"$Double": _double_text(value)}
        return value
    if isinstance(value, int):
        return value
    if isinstance(value, Currency):
        text = format(value.normalize(), "f") if value != 0 else "0"
        return {"$Currency": text}
    if isinstance(value, DecimalValue):
        return {"$Decimal": format(value, "f")}
    if isinstance(value, Date):
        iso = value.iso()
        form = {"$Date": iso}
        if iso is None or struct.pack(">d", _days_of(iso)) != struct.pack(">d", value.days):
            form["days"] = value.days if math.isfinite(value.days) else _special(value.days, 8)
        return form
    if isinstance(value, StringBytes):
        return {"$StringBytes": value.hex()}
    if isinstance(value, str):
        return value
    if isinstance(value, ByteArray):
        if value.data is None:
            return {"$ByteArray": None}
        return {"$ByteArray": value.data.hex()} if value.lower == 0 else \
            {"$ByteArray": value.data.hex(), "lower": value.lower}
    raise TypeError("no JSON form for %r" % (value,))
