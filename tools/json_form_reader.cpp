// `from-json`: the JSON form of docs/json-form.md back to a Stream. Everything is checked and
// the whole Stream built in memory before the output is written, so a refused input leaves no
// file behind.

#include <charconv>       // numbers in strings
#include <cmath>          // std::isfinite
#include <cstdio>         // standard output
#include <unordered_set>  // keys seen per object
#include <vector>

#include <nlohmann/json.hpp>  // parsing

#include "bag/bag_writer.hpp"
#include "replicor/control.hpp"
#include "replicor/date.hpp"
#include "replicor/error.hpp"
#include "replicor/error_value.hpp"
#include "replicor/var_type.hpp"
#include "tool_commands.hpp"
#include "value_text.hpp"

namespace replicor::tool {
namespace {

using Json = nlohmann::ordered_json;

/// A refused input: where (a JSON path) and why.
struct JsonFormError {
    // A JSON path such as "$.streams[2].properties.name", or, while a nested Stream is being read,
    // a piece relative to the open frame (".name", "[3]") that Run completes before the error
    // leaves the builder.
    std::string path;
    std::string message;
};

// Every refusal goes through here. The exception unwinds the whole build and is turned into the
// error text by StreamFromJsonText, so no caller checks a return value.
[[noreturn]] void Refuse(const std::string& path, const std::string& message) {
    throw JsonFormError{path, message};
}

// Only refuses keys outside `allowed` and does not require any of them; Field does that. Each key
// is compared with every allowed name, which is cheap for the short lists passed here.
void CheckFields(const Json& object, std::initializer_list<std::string_view> allowed,
                 const std::string& path) {
    for (const auto& [key, value] : object.items()) {
        bool known = false;
        for (std::string_view name : allowed)
            known = known || key == name;
        if (!known) Refuse(path, "unknown field \"" + key + "\"");
    }
}

// Returns a reference into the parsed document, so the result lives as long as the document does.
const Json& Field(const Json& object, const char* name, const std::string& path) {
    auto found = object.find(name);
    if (found == object.end()) Refuse(path, std::string("missing field \"") + name + "\"");
    return *found;
}

// Accepts only JSON integers; a number written with a point, such as 1.0, is neither unsigned nor
// integer, so `ok` stays false and it is refused. The unsigned case is tested first because
// nlohmann counts unsigned values as integers too. Comparing `u` with `high` before the cast keeps
// a value above INT64_MAX from wrapping to a negative that could pass `low`.
std::int64_t WholeNumber(const Json& value, std::int64_t low, std::int64_t high,
                         const std::string& path, const char* what) {
    bool ok = false;
    std::int64_t n = 0;
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        ok = u <= static_cast<std::uint64_t>(high);
        n = static_cast<std::int64_t>(u);
    } else if (value.is_number_integer()) {
        n = value.get<std::int64_t>();
        ok = true;
    }
    // Example: 40000 read as an Integer (-32768 to 32767) fails `n > high` and is refused with the
    // allowed range in the message.
    if (!ok || n < low || n > high) {
        Refuse(path, std::string("a ") + what + " is a whole number from " + std::to_string(low) +
                         " to " + std::to_string(high));
    }
    return n;
}

// Reads a Single or Double from a JSON number or a string. The string form carries the non-finite
// values, by the names ReadNonFiniteSingle/Double accept, and numbers whose JSON text would be
// reprinted differently.
template <class Float>
Float FloatingNumber(const Json& value, const std::string& path, const char* what) {
    double d = 0;
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        std::optional<Float> special;
        if constexpr (std::is_same_v<Float, float>) {
            special = ReadNonFiniteSingle(text);
        } else {
            special = ReadNonFiniteDouble(text);
        }
        if (special) return *special;
        // A number in a string, as the writer gives one whose text jq would change ("27.0").
        const char* end = text.data() + text.size();
        // from_chars takes no leading spaces or '+', and `r.ptr != end` refuses trailing text, so
        // "27.0x" or " 27" are refused rather than partly read. A finite number in a string must
        // still be finite once parsed; overflowing text such as "1e999" is refused.
        auto r = std::from_chars(text.data(), end, d);
        if (text.empty() || r.ec != std::errc() || r.ptr != end || !std::isfinite(d))
            Refuse(path, std::string("not a ") + what + ": \"" + text + "\"");
    } else {
        if (!value.is_number()) Refuse(path, std::string("a ") + what + " is a number");
        d = value.get<double>();
    }
    if constexpr (std::is_same_v<Float, float>) {
        // A finite double beyond this magnitude is refused rather than rounded to an infinite
        // Single; infinite Singles only come from the special strings handled above.
        if (std::isfinite(d) && std::fabs(d) > 3.4028235677973366e38)
            Refuse(path, "outside the range of a Single");
        return SingleFromParsedDouble(d);
    } else {
        return d;
    }
}

// The returned reference points into the document, like Field's.
const std::string& Text(const Json& value, const std::string& path, const char* what) {
    if (!value.is_string()) Refuse(path, std::string("a ") + what + " is written as a string");
    return value.get_ref<const std::string&>();
}

// The tag is the object's first key, which ordered_json keeps in written order. So {"days": 1,
// "$Date": null} has no '$' first key and is refused by PlainValue before reaching here.
Variant TaggedValue(const Json& object, const std::string& path) {
    const std::string tag = object.begin().key();
    const Json& payload = object.begin().value();
    const std::string at = path + "." + tag;
    // Only $Date and $ByteArray take a second field ("days" or "lower"); every other tag must
    // stand alone.
    if (tag == "$Date") {
        CheckFields(object, {"$Date", "days"}, path);
    } else if (tag == "$ByteArray") {
        CheckFields(object, {"$ByteArray", "lower"}, path);
    } else if (object.size() != 1) {
        Refuse(path, "a tagged value has one field");
    }
    if (tag == "$Empty") {
        if (!payload.is_null()) Refuse(at, "Empty is written {\"$Empty\": null}");
        return Variant();
    }
    if (tag == "$Integer")
        return static_cast<std::int16_t>(WholeNumber(payload, -32768, 32767, at, "Integer"));
    if (tag == "$Long")
        return static_cast<std::int32_t>(WholeNumber(payload, INT32_MIN, INT32_MAX, at, "Long"));
    if (tag == "$Byte") return static_cast<std::uint8_t>(WholeNumber(payload, 0, 255, at, "Byte"));
    if (tag == "$Error")
        return ErrorValue{
            static_cast<std::int32_t>(WholeNumber(payload, INT32_MIN, INT32_MAX, at, "Error"))};
    if (tag == "$Single") return FloatingNumber<float>(payload, at, "Single");
    if (tag == "$Double") return FloatingNumber<double>(payload, at, "Double");
    if (tag == "$Boolean") {
        if (!payload.is_boolean()) Refuse(at, "a Boolean is true or false");
        return payload.get<bool>();
    }
    if (tag == "$String") return Text(payload, at, "String");
    if (tag == "$StringBytes") {
        auto bytes = ReadHex(Text(payload, at, "String's bytes"));
        if (!bytes) Refuse(at, "a String's bytes are written as hex");
        return std::move(*bytes);
    }
    if (tag == "$Currency") {
        auto value = ReadCurrency(Text(payload, at, "Currency"));
        if (!value) Refuse(at, "not a Currency amount (at most 4 decimals, within 64 bits)");
        return *value;
    }
    if (tag == "$Decimal") {
        auto value = ReadDecimal(Text(payload, at, "Decimal"));
        if (!value) Refuse(at, "not a Decimal (at most 28 decimals, 96 bits)");
        return *value;
    }
    // A Date is either its text alone, or its serial "days" with the text DateText gives for it,
    // or null where DateText gives none. The text is compared, not reparsed, so the days decide
    // the value.
    if (tag == "$Date") {
        auto days = object.find("days");
        if (days == object.end()) {
            auto serial = ReadDateText(Text(payload, at, "Date"));
            if (!serial) Refuse(at, "a Date is written YYYY-MM-DDTHH:MM:SS, years 100 to 9999");
            return Date{*serial};
        }
        const double serial = FloatingNumber<double>(*days, path + ".days", "Date's days");
        auto text = DateText(serial);
        // Example: days present and the payload null while DateText yields a text is refused. A
        // payload string that differs from DateText(days) is refused too.
        if (!(payload.is_null() ? !text : (payload.is_string() && text && payload == *text)))
            Refuse(at, "the Date's text does not match its days (" + text.value_or("none") + ")");
        return Date{serial};
    }
    if (tag == "$ByteArray") {
        auto lower = object.find("lower");
        // A null payload is the unallocated Byte array; it has no bounds, so a "lower" field with
        // it is refused.
        if (payload.is_null()) {
            if (lower != object.end()) Refuse(path, "an unallocated Byte array has no bounds");
            return ByteArray().ToVariant();
        }
        auto bytes = ReadHex(Text(payload, at, "Byte array"));
        if (!bytes) Refuse(at, "a Byte array is written as hex");
        const auto first = lower == object.end() ? 0
                                                 : WholeNumber(*lower, INT32_MIN, INT32_MAX,
                                                               path + ".lower", "lower bound");
        // The upper bound is lower + size - 1, worked in 64 bits. Example: lower 2147483647 with
        // two bytes gives 2147483648, which is refused. An empty array at any lower bound passes.
        if (static_cast<std::int64_t>(first) + static_cast<std::int64_t>(bytes->size()) - 1 >
            INT32_MAX)
            Refuse(path, "the Byte array's upper bound does not fit 32 bits");
        return ByteArray(std::vector<std::uint8_t>(bytes->begin(), bytes->end()),
                         static_cast<std::int32_t>(first))
            .ToVariant();
    }
    // Reached by any '$' key not matched above, including "$" alone.
    Refuse(path, "unknown tag \"" + tag + "\"");
}

// Untagged JSON maps as follows: null to NullValue, true/false to Boolean, a string to String, an
// integer to a 32-bit Long and a number with a point to Double. An object must be a tagged value
// and an array is refused.
Variant PlainValue(const Json& value, const std::string& path) {
    switch (value.type()) {
        case Json::value_t::null:
            return NullValue{};
        case Json::value_t::boolean:
            return value.get<bool>();
        case Json::value_t::string:
            return value.get<std::string>();
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return static_cast<std::int32_t>(
                WholeNumber(value, INT32_MIN, INT32_MAX, path, "Long (a number without a point)"));
        case Json::value_t::number_float:
            return value.get<double>();
        case Json::value_t::object:
            // The emptiness test comes before indexing the key, so {} or an empty first key never
            // reads past the string.
            if (value.empty() || value.begin().key().empty() || value.begin().key()[0] != '$')
                Refuse(path, "an object value is a tagged value such as {\"$Integer\": 1}");
            return TaggedValue(value, path);
        default:
            Refuse(path, "an array is not a value (arrays are Streams: {\"$stream\": ...})");
    }
}

// A string is looked up among the names VarTypeName gives for every code 0 to 255; the first code
// whose name matches wins. A number is taken as the code itself within the same range.
int ElementType(const Json& value, const std::string& path) {
    if (value.is_string()) {
        for (int t = 0; t <= 0xFF; ++t)
            if (VarTypeName(static_cast<VarType>(t)) == value.get_ref<const std::string&>())
                return t;
        Refuse(path, "unknown element type");
    }
    return static_cast<int>(WholeNumber(value, 0, 255, path, "element type"));
}

// The most elements an array may hold in the JSON form: counts of left-out elements stay numbers
// that every JSON reader reads exactly.
constexpr std::uint64_t MaxElements = std::uint64_t{1} << 53;

// Whether `value` is the one-field object {"<name>": ...}.
bool IsMarked(const Json& value, std::string_view name) {
    // Exactly one field: {"$ref": 1, "x": 2} is not a reference and falls through to the plain
    // value path, where it is refused as an unknown tag.
    return value.is_object() && value.size() == 1 && value.begin().key() == name;
}

// Joins the indices with dots, last dimension last. Example: {1, 0, 3} gives "1.0.3"; an empty
// index gives "".
std::string ElementKey(const std::vector<std::int32_t>& index) {
    std::string key;
    for (std::size_t d = 0; d < index.size(); ++d) {
        if (d) key.push_back('.');
        key.append(std::to_string(index[d]));
    }
    return key;
}

// Builds the Stream bytes with an explicit stack of frames instead of recursion, so the depth of
// nested Streams is bounded by memory and not by the call stack. Build opens the root frame, then
// Run steps the top frame until the stack is empty. Each frame writes its own nested writer into
// the shared output, and nested Streams are opened on top of their parent.
class StreamBuilder {
  public:
    explicit StreamBuilder(const Json& document) : m_document(document) {}

    // Returns the finished bytes only when every frame was closed and every listed Stream was
    // reached. On any refusal it throws, and the partly written `out` is dropped.
    std::vector<std::uint8_t> Build() {
        CheckFields(m_document,
                    {"format", "version", "file", "size", "typeName", "streams", "root"}, "$");
        if (Field(m_document, "format", "$") != "replicor-json")
            Refuse("$.format", "not \"replicor-json\"");
        if (Field(m_document, "version", "$") != 1) Refuse("$.version", "only version 1 is known");
        std::vector<std::uint8_t> out;
        bag::BagWriter top(out);
        // With a "streams" list the document is flat: entry 0 is the root and the others are
        // reached only through {"$stream": id}. Otherwise "root" holds the whole tree in nested
        // form.
        if (auto streams = m_document.find("streams"); streams != m_document.end()) {
            if (!streams->is_array() || streams->empty())
                Refuse("$.streams", "a list of at least one Stream");
            m_streams = &*streams;
            m_used.assign(streams->size(), false);
            // Stream 0 is marked used up front because nothing refers to it; StreamId also refuses
            // id 0.
            m_used[0] = true;
            Open(std::move(top), (*streams)[0], "$.streams[0]", 0);
        } else {
            Open(std::move(top), Field(m_document, "root", "$"), "$.root", 0);
        }
        Run();
        // Each flat Stream must be referred to exactly once: StreamId refuses a second reference,
        // and this loop refuses one never reached.
        for (std::size_t i = 0; i < m_used.size(); ++i)
            if (!m_used[i])
                Refuse("$.streams[" + std::to_string(i) + "]", "no Stream refers to it");
        return out;
    }

  private:
    enum class Kind { Object, Nothing, Array, Bag };
    // One open Stream: its writer, what it still has to write and where its errors point.
    struct Frame {
        bag::BagWriter writer;
        // Set only for an allocated array: the "@AE#" writer nested in `writer` that receives the
        // elements. It is finished before `writer`.
        std::optional<bag::BagWriter> elements;
        // The properties object, elements list or entries list still to be written. It is null for
        // "nothing" and for an unallocated array, so such a frame closes on its first Step.
        const Json* list = nullptr;
        Kind kind = Kind::Bag;
        std::string path;
        // How many items of `list` are done; reaching list->size() closes the frame.
        std::size_t next = 0;
        std::vector<std::int32_t> index;  // the next element's indices
        std::uint64_t position = 0;       // ... and its place in row order
        // The [lower, upper] pair of each dimension, in the order given.
        std::vector<std::pair<std::int32_t, std::int32_t>> bounds;
        Json::const_iterator property;  // an object's next property
        bool absolute = false;          // `path` starts at the document, not at the parent
        int elementType = 0;            // an array's
    };

    // `id` is the id this Stream must carry: its index in a flat list, or 0 for the root and for
    // nested Streams. The frame is pushed only at the end, so a refusal here leaves the stack as
    // it was and Run still completes the path from the parent.
    void Open(bag::BagWriter writer, const Json& stream, std::string path, std::size_t id) {
        if (!stream.is_object()) Refuse(path, "a Stream is a JSON object");
        // A nested Stream's path is kept relative to its parent's, so that deep nesting costs
        // no long strings; the whole path is only put together for an error.
        Frame frame{std::move(writer),    std::nullopt, nullptr, Kind::Bag, path, 0, {}, 0, {}, {},
                    path.starts_with("$")};
        // "id" is optional, but when given it must match.
        if (auto given = stream.find("id"); given != stream.end() && *given != id)
            Refuse(path + ".id", "the id of the Stream at this place is " + std::to_string(id));
        const std::string& kind = Text(Field(stream, "kind", path), path + ".kind", "kind");
        if (kind == "object") {
            CheckFields(stream, {"id", "parent", "key", "kind", "class", "$id", "properties"},
                        path);
            frame.kind = Kind::Object;
            // Each kind begins with its own fixed "@SF#" value. An object then writes its class
            // under "@OT#" and its optional number under "@ID#".
            frame.writer.WriteLong("@SF#", 17);
            frame.writer.WriteString("@OT#",
                                     Text(Field(stream, "class", path), path + ".class", "class"));
            if (auto number = stream.find("$id"); number != stream.end())
                frame.writer.WriteLong(
                    "@ID#", static_cast<std::int32_t>(WholeNumber(*number, INT32_MIN, INT32_MAX,
                                                                  path + ".$id", "number (@ID#)")));
            frame.list = &Field(stream, "properties", path);
            // The path now names the list, so an item's relative path "." + key or "[i]" is
            // appended to it.
            frame.path += ".properties";
            if (!frame.list->is_object()) Refuse(frame.path, "properties are a JSON object");
            frame.property = frame.list->cbegin();
        } else if (kind == "nothing") {
            CheckFields(stream, {"id", "parent", "key", "kind"}, path);
            frame.kind = Kind::Nothing;
            frame.writer.WriteLong("@SF#", 529);
        } else if (kind == "array") {
            CheckFields(stream,
                        {"id", "parent", "key", "kind", "elementType", "bounds", "elements"}, path);
            OpenArray(frame, stream);
        } else if (kind == "bag") {
            CheckFields(stream, {"id", "parent", "key", "kind", "reason", "entries"}, path);
            frame.list = &Field(stream, "entries", path);
            frame.path += ".entries";
            if (!frame.list->is_array()) Refuse(frame.path, "entries are a list of [key, value]");
        } else {
            Refuse(path + ".kind", "one of \"object\", \"nothing\", \"array\", \"bag\"");
        }
        m_frames.push_back(std::move(frame));
    }

    // Checks the element type and bounds, writes the header, and checks that the elements account
    // for every place in the bounds, before any element is written.
    void OpenArray(Frame& frame, const Json& stream) {
        const std::string& path = frame.path;
        frame.kind = Kind::Array;
        const int type = ElementType(Field(stream, "elementType", path), path + ".elementType");
        frame.elementType = type;
        const Json& bounds = Field(stream, "bounds", path);
        // More than 15 pairs is refused; zero pairs is an unallocated array.
        if (!bounds.is_array() || bounds.size() > 15)
            Refuse(path + ".bounds", "a list of at most 15 [lower, upper] pairs");
        std::uint64_t count = 1;
        for (std::size_t d = 0; d < bounds.size(); ++d) {
            const std::string at = path + ".bounds[" + std::to_string(d) + "]";
            if (!bounds[d].is_array() || bounds[d].size() != 2) Refuse(at, "a [lower, upper] pair");
            const auto l = WholeNumber(bounds[d][0], INT32_MIN, INT32_MAX, at, "bound");
            const auto u = WholeNumber(bounds[d][1], INT32_MIN, INT32_MAX, at, "bound");
            // u may be l - 1, giving a dimension with no elements. Example: [5, 4] has extent 0
            // and makes the whole array empty.
            if (u < l - 1) Refuse(at, "the upper bound is below the lower bound less one");
            frame.bounds.emplace_back(static_cast<std::int32_t>(l), static_cast<std::int32_t>(u));
            frame.index.push_back(static_cast<std::int32_t>(l));
            const auto extent = static_cast<std::uint64_t>(u - l + 1);
            // `count` is the product of the extents, saturated at MaxElements + 1 so it cannot
            // overflow. Example: [[1,3],[0,4]] gives 3 × 5 = 15. Once saturated it stays past
            // MaxElements unless a later extent is 0, which makes it 0.
            count = extent != 0 && count > MaxElements / extent ? MaxElements + 1 : count * extent;
        }
        const int dims = static_cast<int>(bounds.size());
        // The dimension count is shifted into bits 16 and up and the element type into the top
        // byte. 0x200 is set only when there are no dimensions.
        frame.writer.WriteLong(
            "@SF#", 1 | 32 | (dims << 16) | (dims == 0 ? 0x200 : 0) |
                        static_cast<std::int32_t>(static_cast<std::uint32_t>(type) << 24));
        auto elements = stream.find("elements");
        // An unallocated array may list no elements or an empty list. `list` stays null, and no
        // bounds or "@AE#" are written.
        if (dims == 0) {
            if (elements != stream.end() && !(elements->is_array() && elements->empty()))
                Refuse(path + ".elements", "an unallocated array has no elements");
            return;
        }
        if (count > MaxElements) Refuse(path + ".bounds", "more than 2^53 elements");
        if (elements == stream.end() || !elements->is_array() ||
            ElementsListed(*elements, type, path + ".elements") != count)
            Refuse(path + ".elements", "a list of exactly " + std::to_string(count) +
                                           " elements (row order; {\"$absent\": n} counts as n)");
        // Lower bounds go under "D1", "D2", … and upper bounds under "G1", "G2", …, one pair per
        // dimension, before the element writer is begun.
        for (int d = 0; d < dims; ++d) {
            frame.writer.WriteLong("D" + std::to_string(d + 1), frame.bounds[d].first);
            frame.writer.WriteLong("G" + std::to_string(d + 1), frame.bounds[d].second);
        }
        frame.list = &*elements;
        frame.path += ".elements";
        frame.elements.emplace(frame.writer.BeginNested("@AE#"));
    }

    // How many elements the list stands for: one each, and n for each run of n left-out
    // elements {"$absent": n}, which only an Object or Variant array has.
    static std::uint64_t ElementsListed(const Json& elements, int type, const std::string& path) {
        // `listed` never exceeds MaxElements + 1, and one run adds at most MaxElements, so the sum
        // fits in 64 bits. Example: [1, {"$absent": 3}, 2] counts 5.
        std::uint64_t listed = 0;
        for (std::size_t i = 0; i < elements.size(); ++i) {
            if (!IsMarked(elements[i], "$absent")) {
                ++listed;
                continue;
            }
            const std::string at = path + "[" + std::to_string(i) + "]";
            if (type != vt::Object && type != vt::Variant)
                Refuse(at, "only an Object or Variant array has left-out elements");
            listed += static_cast<std::uint64_t>(
                WholeNumber(elements[i].begin().value(), 1, static_cast<std::int64_t>(MaxElements),
                            at + ".$absent", "count of left-out elements"));
            listed = std::min(listed, MaxElements + 1);
        }
        return listed;
    }

    // Walks back from frame k to the nearest frame whose path starts at "$", then joins the paths
    // from there up to k. Frame 0 always starts at "$".
    std::string FullPath(std::size_t k) const {
        std::size_t j = k;
        while (j > 0 && !m_frames[j].absolute)
            --j;
        std::string path;
        for (; j <= k; ++j)
            path += m_frames[j].path;
        return path;
    }

    void Run() {
        while (!m_frames.empty()) {
            try {
                Step();
            } catch (JsonFormError& e) {
                // A relative path belongs to the top frame, because Open pushes only after its
                // checks pass. Example: ".name" inside "$.root.properties" becomes
                // "$.root.properties.name".
                if (!e.path.starts_with("$")) e.path = FullPath(m_frames.size() - 1) + e.path;
                throw;
            }
        }
    }

    // Writes one item of the top frame, or closes the frame when its list is done. A "$stream"
    // item ends the step after pushing the nested Stream's frame, so the parent resumes only after
    // the child closes.
    void Step() {
        {
            Frame& frame = m_frames.back();
            if (frame.list == nullptr || frame.next == frame.list->size()) {
                // The element writer is nested inside `writer` and so must be finished first.
                if (frame.elements) frame.elements->Finish();
                frame.writer.Finish();
                m_frames.pop_back();
                return;
            }
            const std::size_t i = frame.next++;
            std::string key;
            const Json* value = nullptr;
            std::string at;
            switch (frame.kind) {
                case Kind::Object: {
                    // The property iterator moves in step with `next`, which is what ends the
                    // loop.
                    auto it = frame.property++;
                    key = it.key();
                    value = &it.value();
                    at = "." + key;
                    break;
                }
                case Kind::Array:
                    value = &(*frame.list)[i];
                    if (IsMarked(*value, "$absent")) {  // counted when the array was opened
                        // The run length was already checked to be 1 to MaxElements by
                        // ElementsListed, so reading it as unsigned cannot fail. Skipping moves
                        // `position`, and the indices are recomputed from it.
                        frame.position += value->begin().value().get<std::uint64_t>();
                        IndexOf(frame);
                        return;
                    }
                    key = ElementKey(frame.index);
                    ++frame.position;
                    // Advances the indices in row order, last dimension fastest. Example: bounds
                    // [[0,1],[0,2]] go from (0,2) to (1,0). After the last element they wrap back
                    // to all lower bounds, which is never read.
                    for (std::size_t d = frame.index.size(); d-- > 0;) {
                        if (frame.index[d] < frame.bounds[d].second) {
                            ++frame.index[d];
                            break;
                        }
                        frame.index[d] = frame.bounds[d].first;
                    }
                    at = "[" + std::to_string(i) + "]";
                    break;
                default: {
                    const Json& pair = (*frame.list)[i];
                    // A bag entry is [key, value] with a string key. `at` gains "[1]" so that
                    // errors about the value point at it.
                    at = "[" + std::to_string(i) + "]";
                    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string())
                        Refuse(at, "an entry is a [key, value] pair");
                    key = pair[0].get<std::string>();
                    value = &pair[1];
                    at += "[1]";
                }
            }
            bag::BagWriter& writer = frame.elements ? *frame.elements : frame.writer;
            // Only array elements may be left out, and the array case has already consumed any
            // "$absent" element. So any "$absent" seen here is outside an array.
            if (IsMarked(*value, "$absent"))
                Refuse(at, "only an array's element is left out ({\"$absent\": n})");
            // A reference is written as its own small nested Stream holding a fixed "@SF#" and the
            // given number under "@RF#". Whether the number matches some "$id" is not checked.
            if (IsMarked(*value, "$ref")) {
                const auto number = static_cast<std::int32_t>(
                    WholeNumber(value->begin().value(), INT32_MIN, INT32_MAX, at + ".$ref",
                                "reference's number"));
                bag::BagWriter reference = writer.BeginNested(key);
                reference.WriteLong("@SF#", 49);
                reference.WriteLong("@RF#", number);
                reference.Finish();
                return;
            }
            if (IsMarked(*value, "$stream")) {
                const Json& target = value->begin().value();
                bag::BagWriter nested = writer.BeginNested(key);
                // `frame` and `writer` are not used past this: Open adds a frame.
                if (target.is_object()) {
                    // An inline Stream is read with id 0 and a path relative to its parent. A
                    // numbered one is a flat list entry, reached by its absolute path, and it may
                    // be used only once.
                    Open(std::move(nested), target, at + ".$stream", 0);
                } else {
                    const std::size_t id = StreamId(target, at + ".$stream");
                    Open(std::move(nested), (*m_streams)[id],
                         "$.streams[" + std::to_string(id) + "]", id);
                }
                return;
            }
            // A Double array's element takes the array's type, whatever its text: jq prints
            // 27.0 as 27.
            const bool doubleElement =
                frame.kind == Kind::Array && frame.elementType == vt::Double && value->is_number();
            try {
                writer.WriteProperty(
                    key, doubleElement ? Variant(value->get<double>()) : PlainValue(*value, at));
            } catch (const Error& e) {
                // An Error raised by the writer for this value becomes a refusal at the value's
                // path.
                Refuse(at, e.what());
            }
        }
    }

    // Sets an array frame's indices from its position in row order.
    static void IndexOf(Frame& frame) {
        // Converts the row-order position into indices digit by digit, last dimension first.
        // Example: bounds [[1,2],[0,2]] and position 4 give (2,1). No extent is 0 here, because an
        // array with an empty dimension must list no elements at all.
        std::uint64_t position = frame.position;
        for (std::size_t d = frame.index.size(); d-- > 0;) {
            const auto extent = static_cast<std::uint64_t>(
                static_cast<std::int64_t>(frame.bounds[d].second) - frame.bounds[d].first + 1);
            frame.index[d] = static_cast<std::int32_t>(
                frame.bounds[d].first + static_cast<std::int64_t>(position % extent));
            position /= extent;
        }
    }

    // Only a flat document has numbered Streams. Ids run from 1 to the list's size less one; with
    // a single Stream there is no valid id.
    std::size_t StreamId(const Json& target, const std::string& path) {
        if (m_streams == nullptr) Refuse(path, "a nested form holds the Stream itself");
        const auto id = static_cast<std::size_t>(WholeNumber(
            target, 1, static_cast<std::int64_t>(m_streams->size()) - 1, path, "Stream id"));
        if (m_used[id]) Refuse(path, "Stream " + std::to_string(id) + " is referred to twice");
        m_used[id] = true;
        return id;
    }

    // A reference to the caller's parsed document, which must outlive the builder.
    const Json& m_document;
    // Null for a document in nested form, which is how StreamId tells the two forms apart.
    const Json* m_streams = nullptr;
    // One flag per listed Stream, set when it is first reached.
    std::vector<bool> m_used;
    std::vector<Frame> m_frames;
};

// The deepest JSON nesting read. The parsed document copies an object's members recursively
// when it grows, so a tree nested without bound could exhaust the stack; the flat form stays a
// few levels deep for any Stream, and this is about the depth Python's json module reads.
constexpr std::size_t MaxJsonDepth = 1000;

// Refuses a key that appears twice in one JSON object (the parser would keep only one), and
// nesting past MaxJsonDepth, in a pass of its own over the text that builds nothing.
class DuplicateKeyCheck : public nlohmann::json_sax<Json> {
  public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        Enter();
        // `m_keys` keeps one key set per level of object nesting and grows only when a deeper
        // level is first reached. A level's set is cleared on entry, so sibling objects do not
        // share keys.
        if (++m_depth >= m_keys.size()) m_keys.resize(m_depth + 1);
        m_keys[m_depth].clear();
        return true;
    }
    // Arrays get no set of their own, so a key always goes to the innermost object, the only one
    // that can own it.
    bool key(string_t& key) override {
        if (!m_keys[m_depth].insert(key).second)
            throw JsonFormError{"$", "the key \"" + key + "\" appears twice in one object"};
        return true;
    }
    bool end_object() override {
        --m_depth;
        --m_nesting;
        return true;
    }
    bool start_array(std::size_t) override {
        Enter();
        return true;
    }
    bool end_array() override {
        --m_nesting;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;  // the parse proper reports it
    }

  private:
    void Enter() {
        // Both objects and arrays count toward the depth limit, and the throw stops the SAX pass
        // at once.
        if (++m_nesting > MaxJsonDepth)
            throw JsonFormError{"$", "nested more than " + std::to_string(MaxJsonDepth) +
                                         " levels deep; write the flat form (dump without "
                                         "--nested), which has no such limit"};
    }
    std::size_t m_depth = 0;    // objects only: the index of the current key set
    std::size_t m_nesting = 0;  // objects and arrays
    // Starts with one set for depth 0, which holds no keys; the first object uses index 1.
    std::vector<std::unordered_set<std::string>> m_keys{1};
};

}  // namespace

// Runs the duplicate and depth check before the parse that builds the tree, so a too-deep text is
// refused before any deep tree exists. `stream` is assigned only on success, and every failure
// leaves a one-line reason in `error`.
bool StreamFromJsonText(std::string_view text, std::vector<std::uint8_t>& stream,
                        std::string& error) {
    try {
        DuplicateKeyCheck check;
        Json::sax_parse(text.begin(), text.end(), &check);
        Json document = Json::parse(text.begin(), text.end());
        stream = StreamBuilder(document).Build();
        return true;
    } catch (const Json::parse_error& e) {
        error = e.what();
        if (auto at = error.find("] "); at != std::string::npos) error.erase(0, at + 2);
        error = "not JSON: " + error;
    } catch (const JsonFormError& e) {
        error = e.path + ": " + e.message;
    } catch (const Json::exception& e) {
        error = e.what();
        if (auto at = error.find("] "); at != std::string::npos) error.erase(0, at + 2);
    }
    return false;
}

// Reads the input bytes as JSON text, then writes the built Stream to standard output when the
// path is "-", or to the named file otherwise. Refused JSON and a failed write both return
// ExitUnreadable, naming the file involved.
int StreamFromJson(const Input& json, const std::string& outputPath) {
    std::vector<std::uint8_t> stream;
    std::string error;
    const std::string_view text(reinterpret_cast<const char*>(json.bytes.data()),
                                json.bytes.size());
    if (!StreamFromJsonText(text, stream, error))
        return Fail(ExitUnreadable, json.name + ": " + error);
    if (outputPath == "-") {
        std::fwrite(stream.data(), 1, stream.size(), stdout);
        std::fflush(stdout);
        return ExitOk;
    }
    try {
        Replicor().StreamToFile(ByteArray(std::move(stream)), outputPath);
    } catch (const Error& e) {
        return Fail(ExitUnreadable, outputPath + ": " + FailureText(e));
    }
    return ExitOk;
}

}  // namespace replicor::tool
