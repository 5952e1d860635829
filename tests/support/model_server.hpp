#pragma once
// The model server: a small object model as a C++ host writes one, with collections of objects,
// shared objects and back links. "Models" holds Drawing, Layer, Style and Link; "Elsewhere"
// holds ForeignLayer, a Layer the model server cannot make.

#include <cstdint>  // property types
#include <memory>   // object properties
#include <string>   // names
#include <vector>   // collections

#include "replicor/control.hpp"
#include "replicor/object.hpp"
#include "replicor/safe_array.hpp"
#include "replicor/variant.hpp"

namespace models {

inline constexpr const char* ModelServer = "Models";
inline constexpr const char* ElsewhereServer = "Elsewhere";

/// Style: Colour (Long).
class Style : public replicor::Object {
  public:
    std::int32_t colour = 0;
};

/// Layer: Name (String), Style (Style), Owner (any object: a back link).
class Layer : public replicor::Object {
  public:
    std::string name;
    std::shared_ptr<Style> style;
    replicor::ObjectRef owner;
};

/// ForeignLayer (server "Elsewhere"): Name (String).
class ForeignLayer : public Layer {};

/// Drawing: Name (String), Layers (std::vector<std::shared_ptr<Layer>>, declared Object()),
/// Grid (Object(), any shape), Items (Variant()), Extra (Variant), Codes (std::vector<int32_t>),
/// Style (Style).
class Drawing : public replicor::Object {
  public:
    std::string name;
    std::vector<std::shared_ptr<Layer>> layers;
    replicor::SafeArray grid{replicor::vt::Object};
    replicor::SafeArray items{replicor::vt::Variant};
    replicor::Variant extra;
    std::vector<std::int32_t> codes;
    std::shared_ptr<Style> style;
};

/// Link: Value (Long), A, B and Next (any object each).
class Link : public replicor::Object {
  public:
    std::int32_t value = 0;
    replicor::ObjectRef a;
    replicor::ObjectRef b;
    replicor::ObjectRef next;
};

/// Registers both servers once per process.
void RegisterModelServers();

std::shared_ptr<Style> MakeStyle(std::int32_t colour);
/// A layer named `name` with a style of its own.
std::shared_ptr<Layer> MakeLayer(const std::string& name, std::int32_t colour);
std::shared_ptr<Layer> MakeForeignLayer();

/// A control on the model server, as a C++ host constructs it.
struct ModelControl {
    ModelControl();
    replicor::Replicor control;
};

}  // namespace models
