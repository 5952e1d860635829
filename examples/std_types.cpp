// A model written with the standard library's types, as C++ code is written today: maps,
// sets, nested vectors, std::variant, std::unique_ptr and std::chrono, described field by field
// and copied and streamed as they are (docs/guide.md, "C++ types"). Prints each property's
// declared type, then checks that the copy and the Stream's object equal the original.
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <replicor/replicor.hpp>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

using namespace std::chrono_literals;
namespace chrono = std::chrono;

class Task : public replicor::Object {
  public:
    std::string title;
    chrono::minutes estimate{};               // Decimal seconds
    std::set<std::string> labels;             // String(), in the set's order
    std::optional<chrono::sys_days> due;      // Variant: a Date, or Null when there is none
    std::vector<std::vector<double>> matrix;  // Variant(), each element a Double()
};

class Milestone : public replicor::Object {
  public:
    std::string name;
    chrono::sys_days date{};  // Date
};

class Project : public replicor::Object {
  public:
    std::string name;
    chrono::system_clock::time_point created{};           // Date, to the millisecond
    std::map<std::string, std::shared_ptr<Task>> tasks;   // Variant(n, 2): key, task
    std::unordered_map<std::string, std::int64_t> spent;  // Variant(n, 2), written by key
    std::unique_ptr<Milestone> next;                      // an object the project owns
    std::variant<std::monostate, std::int32_t, std::string> status;  // Variant
    std::array<std::uint8_t, 3> colour{};                            // Byte(0 To 2)
};

void RegisterProjects() {
    using replicor::ClassBuilder;
    auto& server = replicor::Servers().Add("Projects");
    server.AddClass<Task>("Task", [](ClassBuilder<Task>& c) {
        c.Property("Title", &Task::title)
            .Property("Estimate", &Task::estimate)
            .Property("Labels", &Task::labels)
            .Property("Due", &Task::due)
            .Property("Matrix", &Task::matrix);
    });
    server.AddClass<Milestone>("Milestone", [](ClassBuilder<Milestone>& c) {
        c.Property("Name", &Milestone::name).Property("Date", &Milestone::date);
    });
    server.AddClass<Project>("Project", [](ClassBuilder<Project>& c) {
        c.Property("Name", &Project::name)
            .Property("Created", &Project::created)
            .Property("Tasks", &Project::tasks)
            .Property("Spent", &Project::spent)
            .Property("Next", &Project::next)
            .Property("Status", &Project::status)
            .Property("Colour", &Project::colour);
    });
}

bool SameTask(const Task& a, const Task& b) {
    return a.title == b.title && a.estimate == b.estimate && a.labels == b.labels &&
           a.due == b.due && a.matrix == b.matrix;
}

bool SameProject(const Project& a, const Project& b) {
    if (a.tasks.size() != b.tasks.size()) return false;
    for (const auto& [key, task] : a.tasks) {
        const auto it = b.tasks.find(key);
        if (it == b.tasks.end() || !task != !it->second) return false;
        if (task && !SameTask(*task, *it->second)) return false;
    }
    const bool next = (!a.next && !b.next) || (a.next && b.next && a.next->name == b.next->name &&
                                               a.next->date == b.next->date);
    return a.name == b.name && a.created == b.created && a.spent == b.spent && next &&
           a.status == b.status && a.colour == b.colour;
}

int main() {
    RegisterProjects();

    auto design = std::make_shared<Task>();
    design->title = "Design";
    design->estimate = 90min;
    design->labels = {"ux", "api"};
    design->due = chrono::year(2024) / 6 / 30;
    design->matrix = {{1, 0}, {}, {0.5}};

    auto project = std::make_shared<Project>();
    project->name = "Bridge";
    project->created = chrono::sys_days(chrono::year(2024) / 3 / 1) + 9h + 30min + 250ms;
    project->tasks = {{"design", design}, {"review", nullptr}};
    project->spent = {{"ops", 1200000}, {"dev", -35}};
    project->next = std::make_unique<Milestone>();
    project->next->name = "Beta";
    project->next->date = chrono::year(2024) / 9 / 1;
    project->status = std::string("on track");
    project->colour = {255, 128, 0};

    for (const replicor::MemberInfo& m : project->GetTypeInfo().Members())
        if (m.kind == replicor::InvokeKind::PropertyGet)
            std::printf("%-8s %s\n", m.name.c_str(),
                        std::string(replicor::VarTypeName(m.type)).c_str());

    replicor::Replicor control;
    control.ObjectServerName("Projects");
    const auto copy = std::dynamic_pointer_cast<Project>(control.Copy(project));
    const replicor::ByteArray stream = control.StreamFromObject(project);
    const auto back = std::dynamic_pointer_cast<Project>(control.ObjectFromStream(stream));
    const bool same = copy && back && SameProject(*copy, *project) && SameProject(*back, *project);
    std::printf("%s: a copy and a %zu-byte Stream of project %s\n", same ? "equal" : "DIFFERENT",
                stream.size(), project->name.c_str());
    return same ? 0 : 1;
}
