#include "stream_check.hpp"

#include "replicor/control.hpp"
#include "tool_commands.hpp"
#include "value_text.hpp"

namespace replicor::tool {

std::optional<StreamProblem> CollectStreams(std::span<const std::uint8_t> file, bool strict,
                                            std::vector<StreamNode>& nodes) {
    nodes.clear();
    nodes.push_back(StreamNode{file, 0, {}, false, 1});
    std::string rootName = "(root)";
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        try {
            StreamView view(nodes[i].bytes);
            if (i == 0 && view.Kind() == StreamKind::Object) rootName = view.ClassName();
            if (strict && view.Kind() == StreamKind::Bag) {
                return StreamProblem{NodePath(nodes, i, rootName), OffsetIn(file, nodes[i].bytes),
                                     "not a Stream as Replicor writes it: " + view.BagReason()};
            }
            const bool isArray = view.Kind() == StreamKind::Array;
            for (std::size_t e = 0; e < view.Count(); ++e) {
                std::span<const std::uint8_t> nested;
                if (!IsNestedStream(view.Source(), view.ValueAt(e), nested)) continue;
                nodes.push_back(StreamNode{nested, static_cast<std::uint32_t>(i), view.KeyAt(e),
                                           isArray, nodes[i].depth + 1});
            }
        } catch (const DamagedDocument& damaged) {
            const std::size_t at = OffsetIn(file, damaged.document) + damaged.offset.value_or(0);
            return StreamProblem{NodePath(nodes, i, rootName), at,
                                 std::string("damaged Stream: ") + damaged.what()};
        }
    }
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
    std::printf("%s: ok (%zu Streams, %zu bytes)\n", input.name.c_str(), nodes.size(),
                input.bytes.size());
    return ExitOk;
}

}  // namespace replicor::tool
