// The demo: a town library's catalogue copied, written to a Stream file, read back and checked.
#include <chrono>      // timings
#include <cstdio>      // the report
#include <filesystem>  // where the Stream file goes
#include <map>         // events by status
#include <string>
#include <vector>

#include "catalogue/catalogue.hpp"
#include "replicor/control.hpp"
#include "replicor/error.hpp"
#include "replicor/server.hpp"

namespace {

using replicor::InvokeKind;
using replicor::ObjectRef;
using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

/// Every readable property of `a` and `b`, recursively, through the objects' own interfaces;
/// the paths that differ are collected. Objects are compared by content, a pair only once.
void Compare(const ObjectRef& a, const ObjectRef& b, const std::string& path,
             std::vector<std::string>& differences,
             std::map<std::pair<const void*, const void*>, bool>& seen) {
    if (!a || !b) {
        if (a || b) differences.push_back(path + " (Nothing on one side)");
        return;
    }
    if (!seen.emplace(std::make_pair(a.get(), b.get()), true).second) return;
    if (a->ClassName() != b->ClassName()) {
        differences.push_back(path + " (class " + a->ClassName() + " vs " + b->ClassName() + ")");
        return;
    }
    for (const replicor::MemberInfo& m : a->GetTypeInfo().Members()) {
        if (m.kind != InvokeKind::PropertyGet || m.argCount != 0) continue;
        replicor::Variant va = a->InvokeMember(m, {});
        replicor::Variant vb = b->InvokeMember(m, {});
        std::string where = path + "." + m.name;
        if (va.IsObject() && vb.IsObject())
            Compare(va.Object(), vb.Object(), where, differences, seen);
        else if (!(va == vb))
            differences.push_back(where);
    }
}

std::vector<std::string> Differences(const ObjectRef& a, const ObjectRef& b) {
    std::vector<std::string> differences;
    std::map<std::pair<const void*, const void*>, bool> seen;
    Compare(a, b, a ? a->ClassName() : "Nothing", differences, seen);
    return differences;
}

}  // namespace

int main() {
    catalogue::RegisterCatalogue();
    auto library = catalogue::MakeSampleLibrary();

    replicor::Replicor control;
    control.InitProperties();
    control.ObjectServerName("Catalogue");
    // The partner museum belongs to another server: a copy keeps referring to it, a Stream
    // leaves it out without failing the call.
    control.SetExternalReferences(true);
    control.ProblemsNotification(replicor::SourceObjectOnly);

    std::map<int, int> eventsByStatus;
    std::vector<std::string> firstEvents;
    control.OnRecursionCheck([&](ObjectRef&, ObjectRef&, ObjectRef& current, std::string property,
                                 bool&, std::int16_t status) {
        ++eventsByStatus[status];
        if (firstEvents.size() < 4)
            firstEvents.push_back((current ? current->ClassName() : "Nothing") + "." + property);
    });

    std::printf("Replicor demo: the catalogue of \"%s\" (%d books)\n\n", library->name.c_str(),
                library->BookCount());
    int failures = 0;
    try {
        auto start = Clock::now();
        ObjectRef copy = control.Copy(library);
        double copyMs = MsSince(start);
        auto copyDiff = Differences(library, copy);
        bool sharedKept = static_cast<catalogue::Library&>(*copy).partner == library->partner;
        std::printf("Copy                 %8.3f ms  %s; partner museum %s\n", copyMs,
                    copyDiff.empty() ? "equal to the source" : "DIFFERS",
                    sharedKept ? "is the same external object" : "was not kept");
        failures += !copyDiff.empty();

        start = Clock::now();
        replicor::ByteArray stream = control.StreamFromObject(library);
        double writeMs = MsSince(start);
        std::printf("StreamFromObject     %8.3f ms  %zu bytes, type \"%s\", IsStream %s\n", writeMs,
                    stream.size(), control.ObjectTypeName(stream).c_str(),
                    control.IsStream(stream) ? "True" : "False");

        auto file = (std::filesystem::temp_directory_path() / "replicor-demo.rpl").string();
        start = Clock::now();
        control.StreamToFile(stream, file);
        replicor::ByteArray loaded = control.StreamFromFile(file);
        double fileMs = MsSince(start);
        std::printf("StreamToFile/FromFile%8.3f ms  %s\n", fileMs,
                    loaded.Bytes() == stream.Bytes() ? "the same bytes came back" : "BYTES DIFFER");
        failures += loaded.Bytes() != stream.Bytes();

        start = Clock::now();
        ObjectRef back = control.ObjectFromStream(loaded);
        double readMs = MsSince(start);
        auto backDiff = Differences(library, back);
        // The external museum is the one thing a Stream cannot hold.
        std::erase(backDiff, std::string("Library.Partner (Nothing on one side)"));
        std::printf(
            "ObjectFromStream     %8.3f ms  %s (the partner museum, of another server, was "
            "left out)\n",
            readMs, backDiff.empty() ? "equal to the source" : "DIFFERS");
        failures += !backDiff.empty();
        for (const auto& d : copyDiff)
            std::printf("  copy differs at %s\n", d.c_str());
        for (const auto& d : backDiff)
            std::printf("  read-back differs at %s\n", d.c_str());

        std::printf("\nRecursionCheck events:");
        for (auto [status, count] : eventsByStatus)
            std::printf(" %d with ErrorStatus %d;", count, status);
        std::printf("\n  first ones:");
        for (const auto& e : firstEvents)
            std::printf(" %s", e.c_str());
        std::printf("\n\nThe Stream file is %s\nLook inside it with: replicor inspect %s\n",
                    file.c_str(), file.c_str());
    } catch (const replicor::Error& e) {
        std::printf("failed: %s\n", e.what());
        return 1;
    }
    std::printf("\n%s\n", failures == 0 ? "Everything came back equal." : "Something differed.");
    return failures == 0 ? 0 : 1;
}
