// Server libraries: loading by path, loading on demand through the search path, failures that
// leave the registry as it was, names that never become paths, and two threads at once.

#include <dlfcn.h>  // the libraries' own counters
#include <gtest/gtest.h>
#include <sys/stat.h>  // mkdir
#include <unistd.h>    // chdir, symlink

#include <barrier>     // threads that ask at the same moment
#include <cstdlib>     // setenv
#include <filesystem>  // scratch files
#include <fstream>     // a file that is not a library
#include <functional>  // the engines of a case
#include <ostream>     // case names in test output
#include <string>
#include <thread>
#include <utility>  // the engines of a case
#include <vector>

#include "replicor/control.hpp"
#include "replicor/error.hpp"
#include "replicor/server.hpp"
#include "replicor/server_library.hpp"

namespace {

using replicor::Error;
using replicor::ObjectRef;
using replicor::Servers;
using replicor::Variant;

// Root of the test libraries, fixed when the tests are built. Each test points the search path at
// a subdirectory of its own, such as ondemand, env, liar, honeypot or racing, so that no two tests
// share a library.
const std::string Libraries = SERVER_LIBRARY_DIR;

// The fixture resets only the registry's search path and the environment variable. Servers
// registered by one test stay registered for the rest of the process, so each test asks for a
// server name of its own. The tests that Add a server first check whether its class is already
// there.
class ServerLibraryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Servers().SetSearchPath({});
        ::unsetenv("REPLICOR_SERVER_PATH");
    }
    // Running SetUp again on the way out keeps a path or variable set by this test from reaching
    // the next one.
    void TearDown() override { SetUp(); }
};

// Asks a library that is already loaded how often its registration ran. RTLD_NOLOAD never loads,
// so a library not yet in the process gives 0, and one without the ShapesRegistrationCount export
// gives -1. The dlclose drops only the reference this dlopen added.
int RegistrationCount(const std::string& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return 0;
    auto count = reinterpret_cast<int (*)()>(::dlsym(handle, "ShapesRegistrationCount"));
    const int n = count != nullptr ? count() : -1;
    ::dlclose(handle);
    return n;
}

// Runs call and returns the Error it raises. When nothing is raised, the test is marked failed and
// Error(0) comes back so the caller's checks still run. Exceptions of other types are not caught
// here.
Error CaughtError(const std::function<void()>& call) {
    try {
        call();
    } catch (const Error& e) {
        return e;
    }
    ADD_FAILURE() << "no error was raised";
    return Error(0);
}

// The whole detail of an error (what() stops at a NUL that a refused name may hold).
std::string Text(const Error& e) {
    // Every loader failure these tests provoke must carry this description, and it is checked
    // again each time Text is called.
    EXPECT_EQ(e.Description(), "ActiveX component can't create object");
    return e.Detail();
}

Variant Get(const ObjectRef& object, const char* name) {
    return object->Invoke(name, replicor::InvokeKind::PropertyGet);
}
// Let hands its single value to Invoke as a span of length one.
void Let(const ObjectRef& object, const char* name, Variant value) {
    object->Invoke(name, replicor::InvokeKind::PropertyLet, std::span<Variant>(&value, 1));
}

// After the first Load, the same file is loaded again three ways: through the same path, through a
// path with a ./ step, and through a symbolic link. None of these may run its registration a
// second time, which the library's own counter proves.
TEST_F(ServerLibraryTest, LoadsALibraryByPathOnceWhateverPathNamesIt) {
    const std::string path = Libraries + "/bypath/pathshapes.so";
    ASSERT_EQ(Servers().Find("PathShapes"), nullptr);
    Servers().Load(path);
    ASSERT_NE(Servers().Find("PathShapes"), nullptr);
    EXPECT_EQ(replicor::CreateObject("PathShapes.Circle")->ClassName(), "Circle");

    const std::string link = Libraries + "/pathshapes-link.so";
    // create_symlink raises when the link already exists, so a link left by an earlier run is
    // removed first.
    std::filesystem::remove(link);
    std::filesystem::create_symlink(path, link);
    Servers().Load(path);
    Servers().Load(Libraries + "/bypath/./pathshapes.so");
    Servers().Load(link);
    EXPECT_EQ(RegistrationCount(path), 1);
}

// Describes one way Load by path can fail. label names the case in the trace, path is what Load is
// given, and reason is a fragment the error's detail must contain.
struct FailedLoad {
    const char* label;
    std::string path;
    const char* reason;
};

TEST_F(ServerLibraryTest, AFailedLoadRaises429NamingTheFileAndLeavesTheRegistryAsItWas) {
    // SharedServer and its one class Own are registered by the test itself, and the check keeps a
    // repeated run from adding Own twice. After every failed load it must still hold exactly Own
    // with no class Extra, and no server Halfway may exist.
    auto& shared = Servers().Add("SharedServer");
    struct Own : replicor::Object {};
    if (shared.FindClass("Own") == nullptr) shared.AddClass<Own>("Own");

    const std::string text = ::testing::TempDir() + "not-a-library.so";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // any Load reads it.
    std::ofstream(text) << "this is text, not a shared library\n";
    const std::vector<FailedLoad> cases = {
        {"missing file", Libraries + "/bypath/missing.so", "not found"},
        {"directory", Libraries + "/bypath", "not a regular file"},
        {"empty path", "", "the path is empty"},
        {"text file", text, "not a loadable library"},
        {"no entry point", Libraries + "/bypath/noentry.so", "not a server library"},
        {"other interface version", Libraries + "/bypath/wrongversion.so", "version mismatch"},
        {"registration raised", Libraries + "/bypath/raising.so",
         "its registration raised: the catalogue database is missing"},
        // Not marked as loaded: the second attempt runs and fails the same way.
        {"registration raised again", Libraries + "/bypath/raising.so",
         "its registration raised: the catalogue database is missing"},
    };
    for (const FailedLoad& c : cases) {
        SCOPED_TRACE(c.label);
        const Error e = CaughtError([&] { Servers().Load(c.path); });
        EXPECT_EQ(e.Number(), replicor::errnum::CannotCreateObject);
        // The detail names the path followed by a colon; for the empty path that is "server
        // library :".
        EXPECT_NE(Text(e).find("server library " + c.path + ":"), std::string::npos) << Text(e);
        EXPECT_NE(Text(e).find(c.reason), std::string::npos) << Text(e);
        EXPECT_EQ(Servers().Find("Halfway"), nullptr);
        // ASSERT ends the loop at the first case that changed SharedServer, since every later case
        // would only repeat that failure.
        ASSERT_EQ(shared.Classes().size(), 1u);
        EXPECT_EQ(shared.Classes()[0]->Name(), "Own");
        EXPECT_THROW(replicor::CreateObject("SharedServer.Extra"), Error);
    }
}

TEST_F(ServerLibraryTest, AStreamRoundTripWithClassesOnlyFromALibraryLoadedOnDemand) {
    // The first directory yields no PluginShapes library, so the search must go on to the second.
    // The counter at the end confirms that the copy in ondemand is the one that was loaded.
    Servers().SetSearchPath({Libraries + "/nowhere", Libraries + "/ondemand"});
    ASSERT_EQ(Servers().Find("PluginShapes"), nullptr);

    replicor::Replicor control;
    control.InitProperties();
    control.ObjectServerName("PluginShapes");
    // PluginShapes was unknown before this call and must be registered by the time it returns.
    ObjectRef circle = replicor::CreateObject("PluginShapes.Circle");
    ASSERT_NE(Servers().Find("PluginShapes"), nullptr);
    ObjectRef centre = replicor::CreateObject("PluginShapes", "Point");
    Let(centre, "X", Variant(1.5));
    Let(centre, "Y", Variant(-2.25));
    Let(circle, "Radius", Variant(4.0));
    Let(circle, "Label", Variant(std::string("wheel")));
    Variant centreRef(centre);
    // Centre holds an object, so it is assigned with PropertySet and a Variant holding the
    // reference, not with Let.
    circle->Invoke("Centre", replicor::InvokeKind::PropertySet, std::span<Variant>(&centreRef, 1));

    // The control serialises circle and its centre and rebuilds both, using classes that exist
    // only in the library found through the search path.
    const ObjectRef back = control.ObjectFromStream(control.StreamFromObject(circle));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->ClassName(), "Circle");
    EXPECT_EQ(Get(back, "Radius").Get<double>(), 4.0);
    EXPECT_EQ(Get(back, "Label").Get<std::string>(), "wheel");
    const ObjectRef backCentre = Get(back, "Centre").Get<ObjectRef>();
    ASSERT_NE(backCentre, nullptr);
    // The centre read back is a new object with the same values, not the one that was streamed.
    EXPECT_NE(backCentre, centre);
    EXPECT_EQ(Get(backCentre, "X").Get<double>(), 1.5);
    EXPECT_EQ(Get(backCentre, "Y").Get<double>(), -2.25);
    // Both CreateObject calls and the stream round trip used the one library, loaded once.
    EXPECT_EQ(RegistrationCount(Libraries + "/ondemand/libreplicor-server-pluginshapes.so"), 1);
}

TEST_F(ServerLibraryTest, TheEnvironmentsSearchPathIsSearchedAfterTheRegistrys) {
    // Empty entries name no directory.
    ::setenv("REPLICOR_SERVER_PATH", ("::" + Libraries + "/nowhere:" + Libraries + "/env").c_str(),
             1);
    // The variable set above splits at its colons into two empty entries, the nowhere directory
    // and env. Empty entries are skipped and the search ends in env, while the registry's own path
    // is empty after SetUp.
    EXPECT_EQ(replicor::CreateObject("EnvShapes.Point")->ClassName(), "Point");
}

// The liar library loads but registers no server named Liar, and the request for Liar.Circle must
// fail saying so.
TEST_F(ServerLibraryTest, ALibraryThatDoesNotRegisterItsServerIsAnError) {
    Servers().SetSearchPath({Libraries + "/liar"});
    const Error e = CaughtError([] { replicor::CreateObject("Liar.Circle"); });
    EXPECT_EQ(e.Number(), replicor::errnum::CannotCreateObject);
    EXPECT_NE(Text(e).find("does not register the server Liar"), std::string::npos) << Text(e);
}

TEST_F(ServerLibraryTest, AServerWithoutLibraryNamesTheFileLookedFor) {
    Servers().SetSearchPath({Libraries + "/ondemand"});
    const Error e = CaughtError([] { replicor::CreateObject("NoSuchServer.Circle"); });
    EXPECT_EQ(e.Number(), replicor::errnum::CannotCreateObject);
    // The file name comes from the server name in lower case, so NoSuchServer looks for
    // libreplicor-server-nosuchserver.so.
    EXPECT_NE(Text(e).find("no libreplicor-server-nosuchserver.so"), std::string::npos) << Text(e);
}

TEST_F(ServerLibraryTest, TheCurrentDirectoryIsNotSearchedUnlessListed) {
    const auto before = std::filesystem::current_path();
    // The honeypot directory holds a library for Honeypot. With an empty search path and no
    // environment variable, it must not be found just because it is the current directory.
    ASSERT_EQ(::chdir((Libraries + "/honeypot").c_str()), 0);
    EXPECT_THROW(replicor::CreateObject("Honeypot.Point"), Error);
    EXPECT_EQ(Servers().Find("Honeypot"), nullptr);
    // Restores the working directory; the EXPECT checks above never end the test early, so this
    // runs whenever chdir succeeded.
    std::filesystem::current_path(before);
}

TEST_F(ServerLibraryTest, ServerNamesThatAreNotSafeNeverBecomePaths) {
    // A directory that would turn the first name below into the honeypot library's path.
    std::filesystem::create_directories(Libraries + "/ondemand/libreplicor-server-x");
    Servers().SetSearchPath({Libraries + "/ondemand"});
    // Each name must be refused before any path is built. Traced under ondemand, the first would
    // give ondemand/libreplicor-server-x/../../honeypot/libreplicor-server-honeypot.so, which
    // reaches honeypot because the directory made above exists. The rest hold a slash, a
    // backslash, a space, a colon, or bytes outside ASCII. Others are a NUL kept by passing the
    // length 3, an empty name, and a name of 65 characters.
    const std::vector<std::string> names = {
        "x/../../honeypot/libreplicor-server-honeypot",
        "../honeypot",
        "..",
        "a/b",
        "a\\b",
        "a b",
        "a:b",
        "caf\xC3\xA9",
        std::string("a\0b", 3),
        "",
        std::string(65, 'a'),
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // An empty file name from LibraryFileName marks a refused server name, and CreateObject
        // must then fail with the message below rather than search.
        EXPECT_EQ(replicor::ServerRegistry::LibraryFileName(name), "");
        const Error e = CaughtError([&] { replicor::CreateObject(name, "Point"); });
        EXPECT_EQ(e.Number(), replicor::errnum::CannotCreateObject);
        EXPECT_NE(Text(e).find("not one a server library is looked for by"), std::string::npos)
            << Text(e);
    }
    EXPECT_EQ(Servers().Find("Honeypot"), nullptr);
    // Letters, digits, underscore and hyphen pass and are lowered. A name of 64 characters passes
    // where 65 is refused, so 64 is the longest.
    EXPECT_EQ(replicor::ServerRegistry::LibraryFileName("Geometry_2-x"),
              "libreplicor-server-geometry_2-x.so");
    EXPECT_EQ(replicor::ServerRegistry::LibraryFileName(std::string(64, 'B')),
              "libreplicor-server-" + std::string(64, 'b') + ".so");
}

TEST_F(ServerLibraryTest, ThreadsAskingForTheSameUnloadedServerAtOnceLoadItOnce) {
    Servers().SetSearchPath({Libraries + "/racing"});
    // Four threads wait at the barrier, so their calls start together on a server that nobody has
    // loaded yet.
    constexpr int Threads = 4;
    std::barrier start(Threads);
    // Each thread writes only its own slot, so no lock is needed; an empty slot means that thread
    // got a Circle.
    std::vector<std::string> failures(Threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            try {
                if (replicor::CreateObject("RacerShapes", "Circle")->ClassName() != "Circle")
                    failures[t] = "wrong class";
            } catch (const std::exception& e) {
                failures[t] = e.what();
            }
        });
    for (auto& thread : threads)
        thread.join();
    for (const auto& failure : failures)
        EXPECT_EQ(failure, "");
    // However the four requests overlapped, registration ran once.
    EXPECT_EQ(RegistrationCount(Libraries + "/racing/libreplicor-server-racershapes.so"), 1);
}

// A control whose server's library cannot be loaded on demand: the root's class cannot be made,
// and error 601 and the problem record say why in the loader's words, in every engine.
struct LoaderCase {
    // Names the instance through the generator at the end and through PrintTo.
    const char* name;
    // The server the control must ask for Soil; its library is the one that fails to load.
    const char* server;
    // Makes the search path's directory (with the library file, if any); returns its path.
    std::string (*directory)();
    // A fragment of the loader's words, expected in both the error and the problem record.
    const char* reason;
};

// Lets googletest print a case by its name instead of its raw bytes.
void PrintTo(const LoaderCase& c, std::ostream* os) {
    *os << c.name;
}

// A fresh directory of the test's own, holding `file` as a link to `target` when given.
std::string ScratchDirectory(const std::string& name, const std::string& file = {},
                             const std::string& target = {}) {
    const std::string directory = ::testing::TempDir() + "loader-" + name;
    // Removed first so a rerun starts empty and create_symlink never meets an earlier link.
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    // The link gives a bypath library the file name the search expects for the case's server.
    if (!file.empty()) std::filesystem::create_symlink(target, directory + "/" + file);
    return directory;
}

// The directories in turn lack the library, hold a text file under its name, or link that name to
// noentry.so or raising.so. In all but the first the search finds a file and fails at a later
// step.
const LoaderCase LoaderCases[] = {
    {"NotFoundInTheSearchPath", "GardenMissing", [] { return ScratchDirectory("missing"); },
     "no libreplicor-server-gardenmissing.so in the server search path"},
    {"NotALoadableLibrary", "GardenText",
     [] {
         const std::string directory = ScratchDirectory("text");
         std::ofstream(directory + "/libreplicor-server-gardentext.so") << "not a library\n";
         return directory;
     },
     "not a loadable library"},
    {"NotAServerLibrary", "GardenNoEntry",
     [] {
         return ScratchDirectory("noentry", "libreplicor-server-gardennoentry.so",
                                 Libraries + "/bypath/noentry.so");
     },
     "not a server library"},
    {"RegistrationFailed", "GardenRaising",
     [] {
         return ScratchDirectory("raising", "libreplicor-server-gardenraising.so",
                                 Libraries + "/bypath/raising.so");
     },
     "its registration raised: the catalogue database is missing"},
};

class RootOfAnUnloadableServer : public ServerLibraryTest,
                                 public ::testing::WithParamInterface<LoaderCase> {};

TEST_P(RootOfAnUnloadableServer, Error601AndTheRecordCarryTheLoadersReason) {
    const LoaderCase& lc = GetParam();
    // Garden and its class Soil are added by the test and survive from one case to the next, hence
    // the FindClass guard.
    struct Soil : replicor::Object {};
    auto& garden = Servers().Add("Garden");
    if (garden.FindClass("Soil") == nullptr) garden.AddClass<Soil>("Soil");
    const ObjectRef soil = replicor::CreateObject("Garden", "Soil");
    replicor::Replicor writer;
    writer.ObjectServerName("Garden");
    // The stream is written while Garden can make Soil, so ObjectFromStream below gets a valid
    // stream whose root is a Soil.
    const replicor::ByteArray stream = writer.StreamFromObject(soil);

    // Calling directory() here builds the case's directory.
    Servers().SetSearchPath({lc.directory()});
    replicor::Replicor control;
    control.ObjectServerName(lc.server);
    std::vector<replicor::ProblemRecord> records;
    control.OnProblem([&](const replicor::ProblemRecord& r) { records.push_back(r); });
    const std::string start =
        std::string("class Soil cannot be made by server ") + lc.server + ": ";
    // All three engines need the root's class from the control's server, and each must fail in the
    // same way.
    const std::vector<std::pair<const char*, std::function<void()>>> engines = {
        {"Copy", [&] { (void)control.Copy(soil); }},
        {"StreamFromObject", [&] { (void)control.StreamFromObject(soil); }},
        {"ObjectFromStream", [&] { (void)control.ObjectFromStream(stream); }},
    };
    for (const auto& [engine, call] : engines) {
        SCOPED_TRACE(engine);
        // Cleared for each engine, so that each one must report exactly one problem.
        records.clear();
        const Error e = CaughtError(call);
        EXPECT_EQ(e.Number(), 601);
        // rfind from position 0 is a starts-with test.
        EXPECT_EQ(e.Detail().rfind(start, 0), 0u) << e.Detail();
        EXPECT_NE(e.Detail().find(lc.reason), std::string::npos) << e.Detail();
        // The detail ends with the object's path, here the root Soil, in parentheses; "(at Soil)"
        // is 9 characters long.
        EXPECT_EQ(e.Detail().substr(e.Detail().size() - 9), "(at Soil)") << e.Detail();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].path, "Soil");
        EXPECT_EQ(records[0].className, "Soil");
        EXPECT_EQ(records[0].number, 601);
        EXPECT_EQ(records[0].reason.rfind(start, 0), 0u) << records[0].reason;
        EXPECT_NE(records[0].reason.find(lc.reason), std::string::npos) << records[0].reason;
    }
    // None of the failed loads left the server registered.
    EXPECT_EQ(Servers().Find(lc.server), nullptr);
}

// Instances are named after their case, as in
// Loader/RootOfAnUnloadableServer.Error601AndTheRecordCarryTheLoadersReason/NotAServerLibrary.
INSTANTIATE_TEST_SUITE_P(Loader, RootOfAnUnloadableServer, ::testing::ValuesIn(LoaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
