/*
 * Walks a file's nested Streams breadth-first: nodes is a queue that grows while it is read, and
 * each Stream becomes a StreamNode. It stops at the first problem and reports a path and an
 * absolute byte offset. Non-strict mode only needs every Stream to load. Strict mode also refuses
 * bags, mistyped array elements, leaf values in Object arrays, duplicate object numbers, and
 * references that are not preceded in the file by their object. NumberCheck gathers numbers during
 * the walk and judges references afterwards.
 */
#include "stream_check.hpp"

#include <unordered_map>  // object numbers

#include "replicor/control.hpp"
#include "replicor/var_type.hpp"
#include "tool_commands.hpp"
#include "value_text.hpp"

namespace replicor::tool {

namespace {

constexpr const char* NotAnObjectElement =
    "an element of an Object array that is not an object Stream";

// What a strict collection checks across Streams: every object number carried once, and every
// reference to a number that an object written before it carries (a reader resolves a
// reference from the objects it has already built).
class NumberCheck {
  public:
    // emplace keeps the first object with a number. A duplicate is reported together with the
    // first one's offset.
    std::optional<std::string> Object(std::int32_t number, std::size_t offset) {
        auto [at, added] = m_objects.emplace(number, offset);
        if (added) return std::nullopt;
        return "object number " + std::to_string(number) +
               " is carried by two objects (the other at byte " + std::to_string(at->second) + ")";
    }
    // References are only stored here. Walk order is breadth-first, not file order, so they can be
    // judged only once every object's offset is known.
    void Reference(std::size_t node) { m_references.push_back(node); }

    std::optional<StreamProblem> Resolve(std::span<const std::uint8_t> file,
                                         const std::vector<StreamNode>& nodes,
                                         std::string_view rootName) const {
        // Reports the first failing reference in walk order.
        for (std::size_t node : m_references) {
            const std::int32_t number = nodes[node].number;
            const std::size_t offset = OffsetIn(file, nodes[node].bytes);
            auto found = m_objects.find(number);
            // Worked example: object 7 at byte 120 and a reference to 7 at byte 300 pass. With the
            // object at byte 400 instead, the reference fails as "written only after".
            if (found != m_objects.end() && found->second < offset) continue;
            return StreamProblem{
                NodePath(nodes, node, rootName), offset,
                "a reference to object " + std::to_string(number) +
                    (found == m_objects.end() ? ", which no object in the file carries"
                                              : ", which is written only after the reference")};
        }
        return std::nullopt;
    }

  private:
    std::unordered_map<std::int32_t, std::size_t> m_objects;  // number -> its Stream's offset
    std::vector<std::size_t> m_references;                    // reference nodes
};

}  // namespace

std::optional<StreamProblem> CollectStreams(std::span<const std::uint8_t> file, bool strict,
                                            std::vector<StreamNode>& nodes) {
    nodes.clear();
    // The root is node 0 and covers the whole file.
    nodes.push_back(StreamNode{.bytes = file});
    std::string rootName = "(root)";
    NumberCheck numbers;
    // Parallel to nodes in strict mode only. Each push to nodes below is matched by a push here,
    // so objectElement[i] is valid.
    std::vector<bool> objectElement;  // strict: the node is an element of an Object array
    if (strict) objectElement.push_back(false);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        try {
            StreamView view(nodes[i].bytes);
            nodes[i].kind = view.Kind();
            nodes[i].number = view.Number();
            // The root's class name becomes the first path segment. If the root is not an object,
            // it stays "(root)".
            if (i == 0 && view.Kind() == StreamKind::Object) rootName = view.ClassName();
            if (strict) {
                std::optional<std::string> problem;
                if (view.Kind() == StreamKind::Bag) {
                    problem = "not a Stream as Replicor writes it: " + view.BagReason();
                } else if (objectElement[i] && view.Kind() != StreamKind::Object &&
                           view.Kind() != StreamKind::Nothing &&
                           view.Kind() != StreamKind::Reference) {
                    problem = NotAnObjectElement;
                } else if (view.Kind() == StreamKind::Object && view.HasNumber()) {
                    problem = numbers.Object(view.Number(), OffsetIn(file, nodes[i].bytes));
                } else if (view.Kind() == StreamKind::Reference) {
                    numbers.Reference(i);
                }
                if (problem)
                    return StreamProblem{NodePath(nodes, i, rootName),
                                         OffsetIn(file, nodes[i].bytes), *problem};
            }
            const bool isArray = view.Kind() == StreamKind::Array;
            const bool ofObjects = isArray && view.ElementVarType() == vt::Object;
            // Typed arrays are those whose declared element type is neither Object nor Variant. In
            // these, every element's stored type must equal the declared one exactly.
            const bool typed = isArray && !ofObjects && view.ElementVarType() != vt::Variant;
            for (std::size_t e = 0; e < view.Count(); ++e) {
                // A reader converts such an element, or refuses it: the writer never stores one.
                if (strict && typed && view.ValueAt(e).type != view.ElementVarType()) {
                    const std::size_t at =
                        OffsetIn(file, view.Source().Document()) + view.ValueAt(e).offset;
                    return StreamProblem{
                        EntryPath(nodes, i, rootName, view.KeyAt(e), true), at,
                        "an element of type " +
                            std::string(VarTypeName(static_cast<VarType>(view.ValueAt(e).type))) +
                            " in an array of " +
                            std::string(VarTypeName(static_cast<VarType>(view.ElementVarType())))};
                }
                std::span<const std::uint8_t> nested;
                // Plain values are leaves. In an Object array, a leaf is itself an error in strict
                // mode.
                if (!IsNestedStream(view.Source(), view.ValueAt(e), nested)) {
                    if (strict && ofObjects) {
                        const std::size_t at =
                            OffsetIn(file, view.Source().Document()) + view.ValueAt(e).offset;
                        return StreamProblem{EntryPath(nodes, i, rootName, view.KeyAt(e), true), at,
                                             NotAnObjectElement};
                    }
                    continue;
                }
                // The new node's kind and number are filled in when the loop reaches it.
                nodes.push_back(StreamNode{.bytes = nested,
                                           .parent = static_cast<std::uint32_t>(i),
                                           .depth = nodes[i].depth + 1,
                                           .key = view.KeyAt(e),
                                           .parentIsArray = isArray});
                if (strict) objectElement.push_back(ofObjects);
            }
        } catch (const DamagedDocument& damaged) {
            // DamagedDocument may come from any nested document, and its offsets are relative to
            // that document. base converts them to file offsets; with no offset, the document's
            // start is reported.
            const std::size_t base = OffsetIn(file, damaged.document);
            // The loader's offsets again, counted from the start of the file.
            const std::string failure = bag::BagReader::LoadFailure(damaged.document, base);
            return StreamProblem{NodePath(nodes, i, rootName), base + damaged.offset.value_or(0),
                                 failure.empty()
                                     ? std::string("damaged Stream: ") + damaged.what()
                                     : "damaged Stream: not a property bag (" + failure + ")"};
        }
    }
    // References are resolved only after the whole walk, when every object number is known.
    if (strict) return numbers.Resolve(file, nodes, rootName);
    return std::nullopt;
}

int ValidateStream(const Input& input) {
    int code = ExitOk;
    if (!CheckIsStream(input, code)) return code;
    std::vector<StreamNode> nodes;
    if (auto problem = CollectStreams(input.bytes.Span(), true, nodes)) {
        return Fail(ExitNotAStream, input.name + ": " + problem->path + ": " + problem->reason +
                                        " (at byte " + std::to_string(problem->offset) + ")");
    }
    // The count covers every node, including the root and references.
    std::printf("%s: ok (%zu Streams, %zu bytes)\n", input.name.c_str(), nodes.size(),
                input.bytes.size());
    return ExitOk;
}

}  // namespace replicor::tool
