// The README's quickstart, built with the examples so that it always compiles and runs.
#include <cstdio>
#include <replicor/replicor.hpp>

class Point : public replicor::Object {
  public:
    std::int32_t x = 0;
    std::string label;
    replicor::ObjectRef next;  // another object of the server, or Nothing
};

// Steers the walk: RecursionCheck is raised before each property or element that holds an
// object (with TrackObjects too, for an object already reached by another path, so the veto
// below holds on every path), and for each object whose class the server cannot make
// (ErrorStatus 601). CurrentObject is Nothing when a Stream's root names such a class, so look
// before you use it.
void SteerWalk(replicor::ObjectRef&, replicor::ObjectRef&, replicor::ObjectRef& current,
               std::string property, bool& cancel, std::int16_t errorStatus) {
    if (errorStatus == 601)
        std::fprintf(stderr, "left out: %s.%s\n",
                     current ? current->ClassName().c_str() : "Nothing", property.c_str());
    cancel = property == "Scratch";  // never copy or persist a property named Scratch
}

int main() {
    // 1. Describe your classes once, in a named server.
    replicor::Servers()
        .Add("Geometry")
        .AddClass<Point>("Point", [](replicor::ClassBuilder<Point>& c) {
            c.Property("X", &Point::x)
                .Property("Label", &Point::label)
                .Property("Next", &Point::next);
        });

    // 2. Place a control and tell it which server's classes it may create.
    replicor::Replicor control;
    control.ObjectServerName("Geometry");

    // 3. Steer the walk.
    control.OnRecursionCheck(SteerWalk);

    auto p = std::make_shared<Point>();
    p->x = 3;
    p->label = "origin";
    p->next = std::make_shared<Point>();

    replicor::ObjectRef copy = control.Copy(p);                // a deep copy
    replicor::ByteArray stream = control.StreamFromObject(p);  // a Stream
    control.StreamToFile(stream, "point.rpl");                 // a Stream file
    replicor::ObjectRef back = control.ObjectFromStream(control.StreamFromFile("point.rpl"));
}
