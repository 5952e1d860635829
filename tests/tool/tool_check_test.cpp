// `validate` and `diff` over tables of Streams: damaged, truncated, of another version, with
// broken references and misnumbered objects, and differing in values, shapes, classes,
// references and left-out elements; each with its exit code and first line.
#include <algorithm>  // std::search
#include <string>

#include <gtest/gtest.h>

#include "replicor/control.hpp"
#include "replicor/difference.hpp"
#include "replicor/safe_array.hpp"
#include "support/model_server.hpp"
#include "support/test_server.hpp"
#include "tool/object_graph_streams.hpp"
#include "tool/tool_run.hpp"

namespace {

using tooltest::Result;
using tooltest::RunTool;
using tooltest::WriteScratch;
using Bytes = std::vector<std::uint8_t>;

// Builds the Composite that most cases write: Id 1, Name "sample", Values a Long array of 1, 2, 3
// and a Child chain of three Nodes valued 1, 2, 3 from the head; Other and Tag keep their
// constructed values.
std::shared_ptr<testserver::Composite> Sample() {
    auto c = std::make_shared<testserver::Composite>();
    c->id = 1;
    c->name = "sample";
    // No lower bound is given here, and the Diff cases print this array as "(0 To 2)", so its
    // indexes run from 0.
    c->values = replicor::SafeArray::FromVector(std::vector<std::int32_t>{1, 2, 3});
    c->child = testserver::MakeChain(3);
    return c;
}

// Writes one Composite to a Stream's bytes with a fresh control whose object server is
// "TestServer"; it registers the test servers itself, so each case's generator can call it
// directly.
Bytes Write(const std::shared_ptr<testserver::Composite>& object) {
    testserver::RegisterTestServers();
    replicor::Replicor control;
    control.InitProperties();
    control.ObjectServerName("TestServer");
    return control.StreamFromObject(object).Bytes();
}

// The offset of the `n`th (from 0) occurrence of `pattern`.
std::size_t Find(const Bytes& bytes, const Bytes& pattern, int n) {
    // Each pass searches from one byte past the previous match, so overlapping occurrences are
    // counted too; n = 0 searches from the start.
    auto at = bytes.begin();
    for (int i = 0; i <= n; ++i) {
        at = std::search(i == 0 ? at : at + 1, bytes.end(), pattern.begin(), pattern.end());
        // A missing occurrence is reported as a test failure, not thrown, so the case still runs
        // and fails on its expected line.
        EXPECT_NE(at, bytes.end());
    }
    return static_cast<std::size_t>(at - bytes.begin());
}

// The bytes that open each object Stream's descriptor in the file; Find over this pattern counts
// object Streams in the order they were written, so in Sample's bytes occurrence 0 is the
// Composite, 1 its Child and 2 the Child's Next.
const Bytes DescriptorOfAnObject = {0x64, '@', 'S', 'F', '#', 0x11};
// The key that opens a reference Stream's number; offsets of reference problems are measured back
// from its first occurrence by ReferenceOpening.
const Bytes KeyOfAReference = {0x64, '@', 'R', 'F', '#'};
// A reference Stream's document opens 14 bytes before its "@RF#": the 7 opening bytes, "@SF#"
// and the descriptor 49 in two bytes.
constexpr std::size_t ReferenceOpening = 14;
// An object Stream's document opens 7 bytes before its "@SF#".
constexpr std::size_t DocumentOpening = 7;

using namespace graphstreams;

// A Drawing numbered 1 with the properties `fill` writes.
Bytes Drawing(const Fill& fill) {
    // The root is numbered 1, so a Reference(1) in the properties points back to the root itself.
    return graphstreams::Bytes(Object("Drawing", 1, fill));
}

// When the text has no newline, find gives npos and substr returns the whole text.
std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// One validate case: a generator for the file's bytes, the exit code the tool must give, and the
// first line it must print, with placeholders resolved from the generated bytes.
struct ValidateCase {
    const char* name;
    std::function<Bytes()> bytes;
    int exitCode;
    std::string firstLine;  // of standard output for 0, of standard error otherwise
    // Where the problem is: "{offset}" in firstLine stands for this, found in the file's bytes.
    std::function<std::size_t(const Bytes&)> offset = nullptr;
    // A second place the line names, "{other}".
    std::function<std::size_t(const Bytes&)> other = nullptr;
};

// Lets googletest print a case by its name instead of dumping its bytes when a parameterized test
// fails.
void PrintTo(const ValidateCase& c, std::ostream* os) {
    *os << c.name;
}

class Validate : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(Validate, GivesTheExitCodeAndTheFirstProblem) {
    const ValidateCase& c = GetParam();
    const Bytes bytes = c.bytes();
    // The scratch file is named after the case, so each case writes its own file, and the path
    // appears in the expected line.
    std::string path = WriteScratch(std::string(c.name) + ".rpl", bytes);
    Result r = RunTool("validate " + path);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    std::string expected = c.firstLine;
    // Every "{offset}" is replaced, since a line may name the same offset twice; each search
    // restarts from the front, which ends because a replaced number never contains the
    // placeholder.
    for (auto at = expected.find("{offset}"); at != std::string::npos;
         at = expected.find("{offset}"))
        expected.replace(at, 8, std::to_string(c.offset(bytes)));
    // Only the first "{other}" is replaced; the cases name a second place at most once.
    if (auto at = expected.find("{other}"); at != std::string::npos)
        expected.replace(at, 7, std::to_string(c.other(bytes)));
    // A file that validates is reported on standard output without a prefix; a failing one is
    // reported on standard error after "replicor: ", both followed by the path and ": ".
    EXPECT_EQ(FirstLine(c.exitCode == 0 ? r.out : r.err),
              (c.exitCode == 0 ? "" : "replicor: ") + path + ": " + expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Validate,
    ::testing::Values(
        ValidateCase{"Whole", [] { return Write(Sample()); }, 0, "ok (7 Streams, 292 bytes)"},
        ValidateCase{"Truncated",
                     [] {
                         Bytes b = Write(Sample());
                         // Dropping the last byte of the 292-byte file gives 291 bytes, so the
                         // reader runs out at offset 291.
                         b.resize(b.size() - 1);
                         return b;
                     },
                     3,
                     "not a Stream (truncated, damaged or not written by Replicor): truncated at "
                     "offset 291"},
        // The file ends inside the second Node's Stream: the offsets are the file's, the place
        // where the bytes end and the byte string of the first Node's Stream that needs more.
        ValidateCase{"TruncatedInsideANestedStream",
                     [] {
                         Bytes b = Write(Sample());
                         // Cuts the file three bytes into the third object descriptor pattern,
                         // that of the second Node, so the end falls inside a nested Stream rather
                         // than between items.
                         b.resize(Find(b, DescriptorOfAnObject, 2) + 3);
                         return b;
                     },
                     3,
                     "not a Stream (truncated, damaged or not written by Replicor): truncated at "
                     "offset {offset} (the item at offset {other} runs past the end)",
                     [](const Bytes& b) { return b.size(); },
                     // "Child" (a 5-byte key after its 1-byte head) comes before that value
                     [](const Bytes& b) {
                         // Adds the 6 bytes of the key pattern so the offset lands on the value
                         // that follows "Child", which is the item that runs past the end.
                         return Find(b, {0x65, 'C', 'h', 'i', 'l', 'd'}, 0) + 6;
                     }},
        ValidateCase{"NestedStreamDamaged",
                     [] {
                         Bytes b = Write(Sample());
                         // The second Node's descriptor head becomes a reserved one.
                         b[Find(b, DescriptorOfAnObject, 2) + 5] = 0x1c;
                         return b;
                     },
                     3,
                     "Composite.Child.Next: damaged Stream: not a property bag (a reserved head "
                     "at offset {offset}) (at byte {offset})",
                     // 7 bytes of the document's opening before the descriptor's key, then 12
                     [](const Bytes& b) {
                         return Find(b, {0x64, '@', 'S', 'F', '#', 0x1c}, 0) - 7 + 12;
                     }},
        ValidateCase{"NestedStreamOfVersion2",
                     [] {
                         Bytes b = Write(Sample());
                         // Occurrence 1 is the Child's descriptor, so the changed version is
                         // reported at "Composite.Child".
                         b[Find(b, DescriptorOfAnObject, 1) + 5] = 0x12;
                         return b;
                     },
                     3,
                     "Composite.Child: not a Stream as Replicor writes it: its FormatVersion is 2, "
                     "not 1 (at byte {offset})",
                     [](const Bytes& b) {
                         // Subtracting 7, the DocumentOpening, moves from the descriptor's key
                         // back to where the Child's nested document starts.
                         return Find(b, {0x64, '@', 'S', 'F', '#', 0x12}, 0) - 7;
                     }},
        ValidateCase{"RootOfVersion2",
                     [] {
                         Bytes b = Write(Sample());
                         // Occurrence 0 is the root's own descriptor, so the problem is reported
                         // at "(root)" and at byte 0.
                         b[Find(b, DescriptorOfAnObject, 0) + 5] = 0x12;
                         return b;
                     },
                     3,
                     "(root): not a Stream as Replicor writes it: its FormatVersion is 2, not 1 "
                     "(at byte 0)"},
        // "{offset}" stands for the file's size here.
        ValidateCase{"TrackedGraphWithCollections", TrackedGraph, 0,
                     "ok (18 Streams, {offset} bytes)", [](const Bytes& b) { return b.size(); }},
        ValidateCase{"ReferenceToANumberNoObjectCarries",
                     [] {
                         return Drawing([](Writer& w) {
                             Nested(w, "Shape", Object("Shape", 2));
                             // Only the Drawing (1) and the Shape (2) carry numbers, so number 9
                             // resolves to nothing.
                             Nested(w, "Link", Reference(9));
                         });
                     },
                     3,
                     "Drawing.Link: a reference to object 9, which no object in the file carries "
                     "(at byte {offset})",
                     [](const Bytes& b) { return Find(b, KeyOfAReference, 0) - ReferenceOpening; }},
        // What from-json would write for a Long array given 27 and 2.5, say.
        ValidateCase{
            "LongArrayHoldingADouble",
            [] {
                return Drawing([](Writer& w) {
                    // The elements are written without checking against the array's declared type,
                    // so a Double can sit among Longs; the validator must catch it at element 1.
                    Nested(w, "Codes", Array(3, {{0, 1}}, [](Writer& e) {
                               e.WriteLong("0", 27);
                               e.WriteDouble("1", 2.5);
                           }));
                });
            },
            3, "Drawing.Codes(1): an element of type Double in an array of Long (at byte {offset})",
            [](const Bytes& b) {
                // The element's value follows its key "1".
                return Find(b, {0x61, '1', 0xfb}, 0) + 2;
            }},
        ValidateCase{"ReferenceWrittenBeforeItsObject",
                     [] {
                         return Drawing([](Writer& w) {
                             Nested(w, "Layers", Array(ObjectElements, {{0, 1}}, [](Writer& e) {
                                        // The element before the object carrying number 2 refers
                                        // to it; the validator reads in file order and rejects a
                                        // reference to an object not yet read, even one that
                                        // appears later.
                                        Nested(e, "0", Reference(2));
                                        Nested(e, "1", Object("Layer", 2));
                                    }));
                         });
                     },
                     3,
                     "Drawing.Layers(0): a reference to object 2, which is written only after the "
                     "reference (at byte {offset})",
                     [](const Bytes& b) { return Find(b, KeyOfAReference, 0) - ReferenceOpening; }},
        ValidateCase{"ReferenceWithAnotherKey",
                     [] {
                         return Drawing([](Writer& w) {
                             Nested(w, "Link", [](Writer& r) {
                                 // Calling the Fill directly writes a complete reference's two
                                 // keys into this nested Stream, and the next line adds a third
                                 // key.
                                 Reference(1)(r);
                                 r.WriteLong("Extra", 1);
                             });
                         });
                     },
                     3,
                     "Drawing.Link: not a Stream as Replicor writes it: a reference Stream whose "
                     "keys are not exactly @SF# and @RF# (at byte {offset})",
                     [](const Bytes& b) { return Find(b, KeyOfAReference, 0) - ReferenceOpening; }},
        ValidateCase{
            "ReferenceWithoutItsNumber",
            [] {
                return Drawing([](Writer& w) {
                    Nested(w, "Link", [](Writer& r) { r.WriteLong("@SF#", 49); });
                });
            },
            3,
            "Drawing.Link: not a Stream as Replicor writes it: a reference Stream whose "
            "keys are not exactly @SF# and @RF# (at byte {offset})",
            [](const Bytes& b) {
                // This reference has no "@RF#" key, so KeyOfAReference cannot anchor it; the
                // offset is measured from its "@SF#" entry back by DocumentOpening instead.
                return Find(b, {0x64, '@', 'S', 'F', '#', 0x18, 0x31}, 0) - DocumentOpening;
            }},
        ValidateCase{"ReferenceToANumberInText",
                     [] {
                         return Drawing([](Writer& w) {
                             Nested(w, "Link", [](Writer& r) {
                                 r.WriteLong("@SF#", 49);
                                 // The number is written as the text "1", so the Stream has the
                                 // right keys but the wrong type for "@RF#".
                                 r.WriteString("@RF#", "1");
                             });
                         });
                     },
                     3,
                     "Drawing.Link: not a Stream as Replicor writes it: a reference Stream whose "
                     "@RF# is not a Long (at byte {offset})",
                     [](const Bytes& b) { return Find(b, KeyOfAReference, 0) - ReferenceOpening; }},
        ValidateCase{
            "NumberCarriedTwice",
            [] {
                return Drawing([](Writer& w) {
                    // Both A and B carry number 2; occurrence 1 of the descriptor is A and
                    // occurrence 2 is B (0 is the Drawing), so the line reports B and names A as
                    // the other.
                    Nested(w, "A", Object("Shape", 2));
                    Nested(w, "B", Object("Shape", 2));
                });
            },
            3,
            "Drawing.B: object number 2 is carried by two objects (the other at byte "
            "{other}) (at byte {offset})",
            [](const Bytes& b) { return Find(b, DescriptorOfAnObject, 2) - DocumentOpening; },
            [](const Bytes& b) { return Find(b, DescriptorOfAnObject, 1) - DocumentOpening; }},
        ValidateCase{"NumberInText",
                     [] {
                         // Number 0 keeps Object from writing a Long "@ID#", so the only "@ID#" is
                         // this text one, at the root.
                         return graphstreams::Bytes(
                             Object("Drawing", 0, [](Writer& w) { w.WriteString("@ID#", "1"); }));
                     },
                     3,
                     "(root): not a Stream as Replicor writes it: an object Stream whose number "
                     "(@ID#) is not a Long (at byte 0)"},
        ValidateCase{"ObjectArrayElementThatIsAValue",
                     [] {
                         return Drawing([](Writer& w) {
                             Nested(w, "Layers", Array(ObjectElements, {{0, 1}}, [](Writer& e) {
                                        Nested(e, "0", Object("Layer", 0));
                                        // A plain Long written where an Object array expects a
                                        // nested object Stream.
                                        e.WriteLong("1", 3);
                                    }));
                         });
                     },
                     3,
                     "Drawing.Layers(1): an element of an Object array that is not an object "
                     "Stream (at byte {offset})",
                     [](const Bytes& b) {
                         // The pattern is the element key "1" and the first byte of its value;
                         // adding 2 skips the key so the offset is the value's.
                         return Find(b, {0x61, '1', 0x03}, 0) + 2;
                     }},
        ValidateCase{"ObjectArrayElementThatIsAnArray",
                     [] {
                         return Drawing([](Writer& w) {
                             Nested(w, "Layers", Array(ObjectElements, {{0, 0}}, [](Writer& e) {
                                        // The element is itself an array Stream; the offset points
                                        // at where that inner array's document opens.
                                        Nested(e, "0", Array(3, {{0, 0}}, [](Writer& inner) {
                                                   inner.WriteLong("0", 1);
                                               }));
                                    }));
                         });
                     },
                     3,
                     "Drawing.Layers(0): an element of an Object array that is not an object "
                     "Stream (at byte {offset})",
                     [](const Bytes& b) {
                         return Find(b, {0x64, '@', 'S', 'F', '#', 0x1a, 3, 1, 0, 0x21}, 0) -
                                DocumentOpening;
                     }},
        ValidateCase{"ObjectArrayElementsLeftOutOfOrder",
                     [] {
                         return Drawing([](Writer& w) {
                             Nested(w, "Layers", Array(ObjectElements, {{0, 3}}, [](Writer& e) {
                                        // Elements 2 and 1 appear in descending order; the
                                        // validator rejects the whole array Stream rather than one
                                        // element.
                                        Nested(e, "2", Object("Layer", 0));
                                        Nested(e, "1", Object("Layer", 0));
                                    }));
                         });
                     },
                     3,
                     "Drawing.Layers: not a Stream as Replicor writes it: an array Stream whose "
                     "elements do not match its bounds (at byte {offset})",
                     [](const Bytes& b) {
                         return Find(b, {0x64, '@', 'S', 'F', '#', 0x1a, 9, 1, 0, 0x21}, 0) -
                                DocumentOpening;
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

// One case for the Python reader: the file's bytes, the single line it must print, and how to find
// the offset its line names.
struct PythonErrorCase {
    const char* name;
    std::function<Bytes()> bytes;
    std::string line;  // "{path}" and "{offset}" stand for the file and the offset
    std::function<std::size_t(const Bytes&)> offset = nullptr;
};

void PrintTo(const PythonErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class PythonReaderErrors : public ::testing::TestWithParam<PythonErrorCase> {};

// The Python reader raises its own StreamError, naming the file and the offset from the start
// of the file, rather than cbor2's exceptions or a reference that resolves to None.
TEST_P(PythonReaderErrors, NameTheFileAndTheOffset) {
    const PythonErrorCase& c = GetParam();
    const Bytes bytes = c.bytes();
    const std::string path = WriteScratch(std::string("python.") + c.name + ".rpl", bytes);
    // Runs the Python test script in its errors mode on the scratch file, using the interpreter
    // and directory the build defines.
    Result r = tooltest::RunShell(std::string(REPLICOR_PYTHON) + " " + REPLICOR_PYTHON_DIR +
                                  "/test_replicor_stream.py --errors " + path);
    // The script is expected to print its StreamError on standard output and exit 0, so a non-zero
    // exit means the script itself failed.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string expected = c.line;
    // Only the first occurrence of each placeholder is replaced; each line names the path and the
    // offset once at most.
    if (auto at = expected.find("{path}"); at != std::string::npos) expected.replace(at, 6, path);
    if (auto at = expected.find("{offset}"); at != std::string::npos)
        expected.replace(at, 8, std::to_string(c.offset(bytes)));
    EXPECT_EQ(r.out, expected + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Files, PythonReaderErrors,
    ::testing::Values(
        PythonErrorCase{"Whole", [] { return Write(Sample()); }, "ok"},
        PythonErrorCase{"NotAStream", [] { return Bytes{'n', 'o', 't', ' ', 'a', ' ', 'S', 'x'}; },
                        "StreamError: {path}: not a Replicor Stream: it does not open with the "
                        "Stream's bytes (at offset 0)"},
        PythonErrorCase{"TruncatedInsideANestedStream",
                        [] {
                            Bytes b = Write(Sample());
                            b.resize(Find(b, DescriptorOfAnObject, 2) + 3);
                            return b;
                        },
                        "StreamError: {path}: not a Replicor Stream: the bytes end inside a value "
                        "(at offset {offset})",
                        [](const Bytes& b) { return b.size(); }},
        PythonErrorCase{"NestedStreamDamaged",
                        [] {
                            Bytes b = Write(Sample());
                            b[Find(b, DescriptorOfAnObject, 2) + 5] = 0x1c;
                            return b;
                        },
                        "StreamError: {path}: not a Replicor Stream: a damaged value (at "
                        "offset {offset})",
                        [](const Bytes& b) {
                            // Unlike the validator, the Python reader names the damaged byte
                            // itself, five bytes into the pattern.
                            return Find(b, {0x64, '@', 'S', 'F', '#', 0x1c}, 0) + 5;
                        }},
        PythonErrorCase{
            "ReferenceToANumberNoObjectCarries",
            [] {
                return Drawing([](Writer& w) {
                    Nested(w, "Shape", Object("Shape", 2));
                    Nested(w, "Link", Reference(9));
                });
            },
            "StreamError: {path}: a reference to object 9, which no object written "
            "before it carries (at offset {offset})",
            [](const Bytes& b) { return Find(b, KeyOfAReference, 0) - ReferenceOpening; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ValidateFiles, EachFileHasItsLineAndTheWorstExitCodeWins) {
    std::string good = WriteScratch("good.rpl", Write(Sample()));
    // Three files are checked in one run: two whole ones and one that is plain text.
    std::string bad = WriteScratch("bad.rpl", std::string("not a stream"));
    Result r = RunTool("validate " + good + " " + bad + " " + good);
    EXPECT_EQ(r.exitCode, 3);
    // Each file gets one line: the two good ones on standard output, the bad one on standard
    // error, and the exit code is the worst, 3.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // A missing file raises the exit code to 2 even though the other file is whole.
    EXPECT_EQ(RunTool("validate " + good + " missing.rpl").exitCode, 2);
}

// One diff case: a change applied to a fresh Sample, the exit code expected and the whole standard
// output.
struct DiffCase {
    const char* name;
    std::function<void(testserver::Composite&)> change;
    int exitCode;
    std::string output;
};

void PrintTo(const DiffCase& c, std::ostream* os) {
    *os << c.name;
}

class Diff : public ::testing::TestWithParam<DiffCase> {};

TEST_P(Diff, GivesOneLinePerDifference) {
    const DiffCase& c = GetParam();
    auto changed = Sample();
    c.change(*changed);
    // The left file is always the unchanged Sample, written under the same name for every case;
    // only the right one is named after the case.
    std::string a = WriteScratch("a.rpl", Write(Sample()));
    std::string b = WriteScratch(std::string(c.name) + ".rpl", Write(changed));
    Result r = RunTool("diff " + a + " " + b);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.out, c.output);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, Diff,
    ::testing::Values(
        DiffCase{"Equal", [](testserver::Composite&) {}, 0, ""},
        DiffCase{"PlainValue", [](testserver::Composite& c) { c.id = 2; }, 1,
                 "Composite.Id: 1 -> 2\n"},
        DiffCase{"TwoValues",
                 [](testserver::Composite& c) {
                     c.name = "other";
                     // Tag starts as Empty; -0.0 is printed with its sign, so a negative zero is
                     // not mistaken for a missing value.
                     c.tag = -0.0;
                 },
                 1,
                 "Composite.Name: \"sample\" -> \"other\"\n"
                 "Composite.Tag: {\"$Empty\":null} -> -0.0\n"},
        DiffCase{"DeepValue",
                 [](testserver::Composite& c) {
                     // Next is held as an ObjectRef; the three-Node chain from Sample ensures the
                     // second Node exists, and its value goes from 2 to 5.
                     std::static_pointer_cast<testserver::Node>(c.child->next)->value = 5;
                 },
                 1, "Composite.Child.Next.Value: 2 -> 5\n"},
        DiffCase{"Element", [](testserver::Composite& c) { c.values.SetAt(1, std::int32_t{9}); }, 1,
                 "Composite.Values(1): 2 -> 9\n"},
        DiffCase{
            "Bounds",
            [](testserver::Composite& c) {
                // The new array runs from -1: index -1 holds 1 and index 0 holds 2, so index 0
                // changes 1 -> 2, indexes 1 and 2 vanish and index -1 appears.
                c.values = replicor::SafeArray::FromVector(std::vector<std::int32_t>{1, 2}, -1);
            },
            1,
            "Composite.Values: array stream of Long (0 To 2) -> array stream of Long (-1 To "
            "0)\n"
            "Composite.Values(0): 1 -> 2\n"
            "Composite.Values(1): 2 -> (absent)\n"
            "Composite.Values(2): 3 -> (absent)\n"
            "Composite.Values(-1): (absent) -> 1\n"},
        DiffCase{
            "GrownWithAChangedElement",
            [](testserver::Composite& c) {
                // Index 0 and 2 keep 1 and 3, so only index 1 (2 -> 9) and the new index 3 are
                // listed after the bounds line.
                c.values = replicor::SafeArray::FromVector(std::vector<std::int32_t>{1, 9, 3, 4});
            },
            1,
            "Composite.Values: array stream of Long (0 To 2) -> array stream of Long (0 To "
            "3)\n"
            "Composite.Values(1): 2 -> 9\n"
            "Composite.Values(3): (absent) -> 4\n"},
        DiffCase{"Emptied",
                 [](testserver::Composite& c) {
                     // An empty array is printed with bounds "0 To -1", and each old element
                     // becomes absent.
                     c.values = replicor::SafeArray::FromVector(std::vector<std::int32_t>{});
                 },
                 1,
                 "Composite.Values: array stream of Long (0 To 2) -> array stream of Long (0 To "
                 "-1)\n"
                 "Composite.Values(0): 1 -> (absent)\n"
                 "Composite.Values(1): 2 -> (absent)\n"
                 "Composite.Values(2): 3 -> (absent)\n"},
        DiffCase{"NothingAgainstAnObject", [](testserver::Composite& c) { c.child = nullptr; }, 1,
                 "Composite.Child: object stream Node -> object stream, Nothing\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A graph diff case: the Drawing's properties on each side and the expected output; an empty
// output means the files must be equal.
struct GraphDiffCase {
    const char* name;
    Fill a, b;  // the Drawing's properties on each side
    std::string output;
};

void PrintTo(const GraphDiffCase& c, std::ostream* os) {
    *os << c.name;
}

class DiffOfObjectGraphs : public ::testing::TestWithParam<GraphDiffCase> {};

TEST_P(DiffOfObjectGraphs, GivesOneLinePerDifference) {
    const GraphDiffCase& c = GetParam();
    // Both sides are written as a Drawing numbered 1, so differences come only from the properties
    // each Fill writes.
    std::string a = WriteScratch(std::string(c.name) + ".a.rpl", Drawing(c.a));
    std::string b = WriteScratch(std::string(c.name) + ".b.rpl", Drawing(c.b));
    Result r = RunTool("diff " + a + " " + b);
    // The expected exit code is derived from the output: 0 when no line is expected, otherwise 1.
    EXPECT_EQ(r.exitCode, c.output.empty() ? 0 : 1) << r.err;
    EXPECT_EQ(r.out, c.output);
}

// The Left Shape carries number 2, so a Reference(2) as Right makes both properties name the same
// object.
Fill SharedShape(const Fill& right) {
    return [=](Writer& w) {
        Nested(w, "Left", Object("Shape", 2, [](Writer& s) { s.WriteString("Name", "x"); }));
        Nested(w, "Right", right);
    };
}

// Writes a Layers array fixed at 0 To 2 but only with the elements in `present`; the others are
// left out. Element 2 is named `lastName`, every other one "walls".
Fill Layers(std::vector<int> present, const char* lastName = "doors") {
    return [=](Writer& w) {
        Nested(w, "Layers", Array(ObjectElements, {{0, 2}}, [=](Writer& e) {
                   for (int i : present) {
                       Nested(e, std::to_string(i), Object("Layer", 0, [=](Writer& l) {
                                  l.WriteString("Name", i == 2 ? lastName : "walls");
                              }));
                   }
               }));
    };
}

INSTANTIATE_TEST_SUITE_P(
    Changes, DiffOfObjectGraphs,
    ::testing::Values(
        GraphDiffCase{"EqualGraphs", SharedShape(Reference(2)), SharedShape(Reference(2)), ""},
        GraphDiffCase{"ReferenceAgainstAnObject", SharedShape(Reference(2)),
                      SharedShape(Object("Shape", 3)),
                      "Drawing.Right: reference to object 2 -> object stream Shape (object 3)\n"},
        GraphDiffCase{"ReferencesToOtherObjects", SharedShape(Reference(2)),
                      SharedShape(Reference(1)),
                      "Drawing.Right: reference to object 2 -> reference to object 1\n"},
        GraphDiffCase{"ObjectsNumberedOtherwise",
                      [](Writer& w) {
                          Nested(w, "Left",
                                 Object("Shape", 2, [](Writer& s) { s.WriteString("Name", "x"); }));
                      },
                      [](Writer& w) {
                          Nested(w, "Left",
                                 Object("Shape", 5, [](Writer& s) { s.WriteString("Name", "y"); }));
                      },
                      "Drawing.Left: object stream Shape (object 2) -> object stream Shape "
                      "(object 5)\n"
                      "Drawing.Left.Name: \"x\" -> \"y\"\n"},
        GraphDiffCase{"ElementLeftOut", Layers({0, 1, 2}), Layers({0, 2}),
                      "Drawing.Layers(1): object stream Layer -> (absent)\n"},
        GraphDiffCase{"ElementWritten", Layers({1}), Layers({0, 1, 2}),
                      "Drawing.Layers(0): (absent) -> object stream Layer\n"
                      "Drawing.Layers(2): (absent) -> object stream Layer\n"},
        GraphDiffCase{"ElementObjectChanged", Layers({0, 2}), Layers({0, 2}, "gates"),
                      "Drawing.Layers(2).Name: \"doors\" -> \"gates\"\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DiffAndCompare, NameEachPlaceAndItsValuesAlike) {
    // Plain values changed in an object property, a two-dimensional collection, a nested
    // Variant array, a Variant property and a typed array: `diff` of the two Streams and
    // Replicor::Compare of the two graphs give the same lines (diff breadth-first, Compare in
    // walk order).
    models::ModelControl c;
    // Builds two graphs that differ in exactly five places: Name, the Grid element's Layer name,
    // the nested Variant 2.0 vs 2.5, Extra's Date and Codes(1); equal inputs give the same graph.
    auto make = [](bool changed) {
        auto d = std::make_shared<models::Drawing>();
        d->name = changed ? "Site" : "Plan";
        // A two-dimensional Object array, 0 To 1 by 1 To 2, with only element (0, 2) set.
        d->grid = replicor::SafeArray(replicor::vt::Object,
                                      {replicor::ArrayBound{0, 1}, replicor::ArrayBound{1, 2}});
        d->grid.Set({0, 2}, replicor::Variant(replicor::ObjectRef(
                                models::MakeLayer(changed ? "East" : "West", 1))));
        // A Variant array whose second element is another Variant array, so the changed value sits
        // two arrays deep.
        d->items = replicor::SafeArray::FromVector(std::vector<replicor::Variant>{
            replicor::Variant(std::int32_t{1}),
            replicor::Variant(replicor::SafeArray::FromVector(
                std::vector<replicor::Variant>{replicor::Variant(changed ? 2.5 : 2.0)}))});
        d->extra = replicor::Variant(replicor::Date{changed ? 45001.25 : 45000.5});
        d->codes = {1, changed ? 3 : 2};
        return d;
    };
    const auto a = make(false), b = make(true);
    std::vector<std::string> compared;
    for (const replicor::Difference& d : c.control.Compare(a, b))
        compared.push_back(replicor::DifferenceText(d) + "\n");
    // One difference for each of the five changes made by `make`.
    EXPECT_EQ(compared.size(), 5u);
    Result r =
        RunTool("diff " + WriteScratch("compare.a.rpl", c.control.StreamFromObject(a).Bytes()) +
                " " + WriteScratch("compare.b.rpl", c.control.StreamFromObject(b).Bytes()));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    std::vector<std::string> diffed;
    // Splits the tool's output into lines, each kept with its newline to match Compare's texts.
    for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
        diffed.push_back(r.out.substr(at, end - at + 1));
    // The tool and Compare list the same lines in different orders, so both lists are sorted
    // before they are compared.
    std::sort(compared.begin(), compared.end());
    std::sort(diffed.begin(), diffed.end());
    EXPECT_EQ(diffed, compared);
}

TEST(DiffFiles, ADamagedOrMissingFileIsAnErrorNotADifference) {
    Bytes bytes = Write(Sample());
    std::string a = WriteScratch("a.rpl", bytes);
    // Damages the Child's Next descriptor exactly as in NestedStreamDamaged, only in the
    // right-hand file.
    bytes[Find(bytes, DescriptorOfAnObject, 2) + 5] = 0x1c;
    std::string damaged = WriteScratch("damaged.rpl", bytes);
    Result r = RunTool("diff " + a + " " + damaged);
    EXPECT_EQ(r.exitCode, 3);
    // A damaged file gives exit code 3 and no difference lines at all; the problem appears only on
    // standard error.
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("Composite.Child.Next: damaged Stream"), std::string::npos) << r.err;
    // A missing file gives exit code 2, as validate does.
    EXPECT_EQ(RunTool("diff " + a + " missing.rpl").exitCode, 2);
}

}  // namespace
