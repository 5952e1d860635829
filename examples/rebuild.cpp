// Rebuilds a Stream file written by the demo without linking the catalogue: the control names the
// server "Catalogue", and its library is found on the server search path and loaded on demand.
//
//   replicor-rebuild [STREAM_FILE [OUTPUT_FILE]]   (the file the demo wrote by default; the
//   rebuilt graph is written to OUTPUT_FILE when one is given)
//
// The search path is the "servers" directory beside this program, then REPLICOR_SERVER_PATH.

#include <cstdio>      // output
#include <filesystem>  // the program's own directory
#include <set>         // objects already counted
#include <string>
#include <vector>

#include "replicor/control.hpp"
#include "replicor/error.hpp"
#include "replicor/server.hpp"
#include "replicor/type_info.hpp"

namespace {

struct Census {
    std::size_t objects = 0;
    std::size_t values = 0;
    std::set<const replicor::Object*> seen;
};

// Walks the rebuilt graph through the objects' own type information: this program knows no
// class of the catalogue.
void Count(const replicor::ObjectRef& object, Census& census) {
    if (!object || !census.seen.insert(object.get()).second) return;
    ++census.objects;
    for (const replicor::MemberInfo& member : object->GetTypeInfo().Members()) {
        if (member.kind != replicor::InvokeKind::PropertyGet || member.argCount != 0) continue;
        const replicor::Variant value = object->InvokeMember(member, {});
        if (const replicor::ObjectRef* child = value.GetIf<replicor::ObjectRef>())
            Count(*child, census);
        else
            ++census.values;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
    const std::string input =
        argc > 1 ? argv[1]
                 : (std::filesystem::temp_directory_path() / "replicor-demo.rpl").string();
    replicor::Servers().SetSearchPath({(self.parent_path() / "servers").string()});
    try {
        replicor::Replicor control;
        control.InitProperties();
        control.ObjectServerName("Catalogue");
        control.ProblemsNotification(replicor::SourceObjectOnly);
        const replicor::ByteArray stream = control.StreamFromFile(input);
        std::printf("%s: a Stream of %zu bytes holding a %s\n", input.c_str(), stream.size(),
                    control.ObjectTypeName(stream).c_str());
        std::printf("server Catalogue %s before reading\n",
                    replicor::Servers().Find("Catalogue") ? "was registered" : "is not loaded");

        const replicor::ObjectRef root = control.ObjectFromStream(stream);
        Census census;
        Count(root, census);
        std::printf(
            "rebuilt a %s of %zu objects and %zu values, with the catalogue loaded from "
            "its library\n",
            root ? root->ClassName().c_str() : "Nothing", census.objects, census.values);

        if (argc > 2) {
            const replicor::ByteArray again = control.StreamFromObject(root);
            control.StreamToFile(again, argv[2]);
            std::printf("written again to %s: %zu bytes\n", argv[2], again.size());
        }
        return 0;
    } catch (const replicor::Error& e) {
        std::fprintf(stderr, "replicor-rebuild: %s\n", e.what());
        return 2;
    }
}
