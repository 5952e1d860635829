/*
 * Registers the "Models" and "Elsewhere" servers and the property names each class exposes, and
 * builds styled layers for tests. Registration runs at most once per process because a
 * function-local static holds its result. ModelControl calls it on construction and only then
 * names the model server for its control, so a control is never pointed at a server that has no
 * classes yet.
 */
#include "support/model_server.hpp"

#include "replicor/class_builder.hpp"
#include "replicor/server.hpp"

namespace models {

using replicor::ClassBuilder;

void RegisterModelServers() {
    // The lambda runs only on the first call, so each class is added once however many
    // ModelControl objects are built.
    static const bool done = [] {
        auto& server = replicor::Servers().Add(ModelServer);
        server.AddClass<Style>(
            "Style", [](ClassBuilder<Style>& c) { c.Property("Colour", &Style::colour); });
        server.AddClass<Layer>("Layer", [](ClassBuilder<Layer>& c) {
            c.Property("Name", &Layer::name)
                .Property("Style", &Layer::style)
                .Property("Owner", &Layer::owner);
        });
        server.AddClass<Drawing>("Drawing", [](ClassBuilder<Drawing>& c) {
            c.Property("Name", &Drawing::name)
                .Property("Layers", &Drawing::layers)
                .Property("Grid", &Drawing::grid, replicor::vt::Object)
                .Property("Items", &Drawing::items, replicor::vt::Variant)
                .Property("Extra", &Drawing::extra)
                .Property("Codes", &Drawing::codes)
                .Property("Style", &Drawing::style);
        });
        server.AddClass<Link>("Link", [](ClassBuilder<Link>& c) {
            c.Property("Value", &Link::value)
                .Property("A", &Link::a)
                .Property("B", &Link::b)
                .Property("Next", &Link::next);
        });
        // ForeignLayer derives from Layer but is registered only on this second server, not on the
        // model server.
        auto& elsewhere = replicor::Servers().Add(ElsewhereServer);
        elsewhere.AddClass<ForeignLayer>("ForeignLayer", [](ClassBuilder<ForeignLayer>& c) {
            c.Property("Name", &ForeignLayer::name);
        });
        return true;
    }();
    (void)done;
}

std::shared_ptr<Style> MakeStyle(std::int32_t colour) {
    auto style = std::make_shared<Style>();
    style->colour = colour;
    return style;
}

std::shared_ptr<Layer> MakeLayer(const std::string& name, std::int32_t colour) {
    auto layer = std::make_shared<Layer>();
    layer->name = name;
    layer->style = MakeStyle(colour);
    return layer;
}

// The ForeignLayer is returned through a Layer pointer, so callers can store it in a Drawing's
// layers like any other layer.
std::shared_ptr<Layer> MakeForeignLayer() {
    auto layer = std::make_shared<ForeignLayer>();
    layer->name = "Foreign";
    return layer;
}

ModelControl::ModelControl() {
    RegisterModelServers();
    control.ObjectServerName(ModelServer);
}

}  // namespace models
