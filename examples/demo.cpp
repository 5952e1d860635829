// The demo: a town library's catalogue copied, written to a Stream file, read back and checked.
#include <chrono>      // timings
#include <cstdio>      // the report
#include <filesystem>  // where the Stream file goes
#include <map>         // events by status
#include <string>
#include <vector>

#include "catalogue/catalogue.hpp"
#include "replicor/control.hpp"
#include "replicor/difference.hpp"
#include "replicor/error.hpp"
#include "replicor/server.hpp"

namespace {

using replicor::ObjectRef;
using Clock = std::chrono::steady_clock;

// Returns the milliseconds elapsed since start on the steady clock, as a double so that
// sub-millisecond times keep their fraction.
double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
    // Registers the servers first, so the server name the control is given below refers to a
    // registered server.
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
    // Counts every event by its ErrorStatus and records the first four as Class.Property, writing
    // Nothing when there is no current object.
    control.OnRecursionCheck([&](ObjectRef&, ObjectRef&, ObjectRef& current, std::string property,
                                 bool&, std::int16_t status) {
        ++eventsByStatus[status];
        if (firstEvents.size() < 4)
            firstEvents.push_back((current ? current->ClassName() : "Nothing") + "." + property);
    });

    // The checks compare on a control of their own, so that the events counted are those of the
    // copy and the Streams.
    replicor::Replicor checker;
    checker.ObjectServerName("Catalogue");
    checker.RaiseRecursionCheckEvent(false);

    std::printf("Replicor demo: the catalogue of \"%s\" (%d books)\n\n", library->name.c_str(),
                library->BookCount());
    int failures = 0;
    try {
        auto start = Clock::now();
        ObjectRef copy = control.Copy(library);
        double copyMs = MsSince(start);
        auto copyDiff = checker.Compare(library, copy);
        // Compares the partner pointers: with external references on, the copy should share the
        // source's Museum rather than hold a new one.
        bool sharedKept = static_cast<catalogue::Library&>(*copy).partner == library->partner;
        std::printf("Copy                 %8.3f ms  %s; partner museum %s\n", copyMs,
                    copyDiff.empty() ? "equal to the source" : "DIFFERS",
                    sharedKept ? "is the same external object" : "was not kept");
        // A bool adds 1 when the copy differs, so failures counts the checks that failed.
        failures += !copyDiff.empty();

        start = Clock::now();
        replicor::ByteArray stream = control.StreamFromObject(library);
        double writeMs = MsSince(start);
        std::printf("StreamFromObject     %8.3f ms  %zu bytes, type \"%s\", IsStream %s\n", writeMs,
                    stream.size(), control.ObjectTypeName(stream).c_str(),
                    control.IsStream(stream) ? "True" : "False");

        // The Stream file has a fixed name in the temp directory and is overwritten on each run;
        // rebuild reads this same path when given no argument.
        auto file = (std::filesystem::temp_directory_path() / "replicor-demo.rpl").string();
        start = Clock::now();
        control.StreamToFile(stream, file);
        replicor::ByteArray loaded = control.StreamFromFile(file);
        // This timing covers both writing the file and reading it back.
        double fileMs = MsSince(start);
        std::printf("StreamToFile/FromFile%8.3f ms  %s\n", fileMs,
                    loaded.Bytes() == stream.Bytes() ? "the same bytes came back" : "BYTES DIFFER");
        failures += loaded.Bytes() != stream.Bytes();

        start = Clock::now();
        ObjectRef back = control.ObjectFromStream(loaded);
        double readMs = MsSince(start);
        // The read-back object is compared with the source, not with the copy, so both checks
        // measure against the same original.
        auto backDiff = checker.Compare(library, back);
        // The external museum is the one thing a Stream cannot hold.
        std::erase_if(backDiff, [](const replicor::Difference& d) {
            // Only the MissingObject difference at Library.Partner is dropped; any other
            // difference on that path or elsewhere still counts as a failure.
            return d.path == "Library.Partner" && d.kind == replicor::DifferenceKind::MissingObject;
        });
        std::printf(
            "ObjectFromStream     %8.3f ms  %s (the partner museum, of another server, was "
            "left out)\n",
            readMs, backDiff.empty() ? "equal to the source" : "DIFFERS");
        failures += !backDiff.empty();
        for (const auto& d : copyDiff)
            std::printf("  copy differs: %s\n", replicor::DifferenceText(d).c_str());
        for (const auto& d : backDiff)
            std::printf("  read-back differs: %s\n", replicor::DifferenceText(d).c_str());

        std::printf("\nRecursionCheck events:");
        // The map lists the statuses in ascending order.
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
    // The exit status is 0 only when all three checks matched; a replicor::Error has already
    // returned 1.
    return failures == 0 ? 0 : 1;
}
