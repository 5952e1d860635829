// A program that uses the installed library: describe a class, copy an object, Stream it; with a
// file name, it leaves the Stream in that file for other readers to check.
#include <cstdio>

#include <replicor/replicor.hpp>

class Point : public replicor::Object {
  public:
    std::int32_t x = 0;
    std::int32_t y = 0;
    replicor::ObjectRef next;
};

int main(int argc, char** argv) {
    replicor::Servers()
        .Add("Geometry")
        .AddClass<Point>("Point", [](replicor::ClassBuilder<Point>& c) {
            c.Property("X", &Point::x).Property("Y", &Point::y).Property("Next", &Point::next);
        });
    auto p = std::make_shared<Point>();
    p->x = 3;
    p->y = 4;
    p->next = std::make_shared<Point>();

    replicor::Replicor control;
    control.InitProperties();
    control.ObjectServerName("Geometry");
    auto copy = std::static_pointer_cast<Point>(control.Copy(p));
    const replicor::ByteArray stream = control.StreamFromObject(p);
    auto back = std::static_pointer_cast<Point>(control.ObjectFromStream(stream));
    if (argc > 1) control.StreamToFile(stream, argv[1]);
    bool ok = copy->x == 3 && copy->y == 4 && copy->next && copy->next != p->next && back->x == 3 &&
              back->y == 4 && back->next;
    std::printf("consumer: %s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
