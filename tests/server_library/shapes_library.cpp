// A server library of two classes, built several times under other server names
// (SHAPES_SERVER, SHAPES_NAMESPACE) so that each test can load a library nobody loaded yet.

#include <atomic>  // the registration counter
#include <memory>  // the Centre property
#include <string>  // the Label property

#include "replicor/class_builder.hpp"
#include "replicor/object.hpp"
#include "replicor/server.hpp"
#include "replicor/server_library.hpp"

namespace SHAPES_NAMESPACE {

class Point : public replicor::Object {
  public:
    double x = 0;
    double y = 0;
};

class Circle : public replicor::Object {
  public:
    double radius = 0;
    std::string label;
    std::shared_ptr<Point> centre;
};

std::atomic<int> registrations{0};

void RegisterShapes(replicor::ServerRegistry& servers) {
    registrations.fetch_add(1);
    auto& server = servers.Add(SHAPES_SERVER);
    server.AddClass<Point>("Point", [](replicor::ClassBuilder<Point>& c) {
        c.Property("X", &Point::x).Property("Y", &Point::y);
    });
    server.AddClass<Circle>("Circle", [](replicor::ClassBuilder<Circle>& c) {
        c.Property("Radius", &Circle::radius)
            .Property("Label", &Circle::label)
            .Property("Centre", &Circle::centre);
    });
}

}  // namespace SHAPES_NAMESPACE

REPLICOR_SERVER_LIBRARY(SHAPES_NAMESPACE::RegisterShapes)

/// How often the registration ran, for the test that loads from two threads at once.
extern "C" __attribute__((visibility("default"))) int ShapesRegistrationCount() {
    return SHAPES_NAMESPACE::registrations.load();
}
