#include "replicor/variant.hpp"

#include "replicor/error.hpp"
#include "replicor/safe_array.hpp"

namespace replicor {

namespace detail {

ArrayBox::ArrayBox(SafeArray array) : m_array(std::make_unique<SafeArray>(std::move(array))) {}
ArrayBox::ArrayBox(const ArrayBox& other) : m_array(std::make_unique<SafeArray>(*other.m_array)) {}
ArrayBox::ArrayBox(ArrayBox&& other) noexcept = default;
ArrayBox& ArrayBox::operator=(const ArrayBox& other) {
    if (this != &other) m_array = std::make_unique<SafeArray>(*other.m_array);
    return *this;
}
ArrayBox& ArrayBox::operator=(ArrayBox&& other) noexcept = default;
ArrayBox::~ArrayBox() {
    // Arrays nested in Variant elements would otherwise be destroyed recursively, one stack frame
    // per level: a Stream may nest them as deep as the walks allow, deeper than a host's stack.
    // Their contents are moved into a work list and released one level at a time instead.
    if (!m_array || m_array->ElementType() != vt::Variant) return;
    std::vector<SafeArray> pending;
    auto detach = [&pending](SafeArray& array) {
        if (array.ElementType() != vt::Variant) return;
        for (Variant& element : array.Elements<Variant>())
            if (SafeArray* nested = element.GetIf<SafeArray>();
                nested != nullptr && nested->ElementType() == vt::Variant && nested->size() != 0)
                pending.push_back(std::move(*nested));
    };
    detach(*m_array);
    while (!pending.empty()) {
        SafeArray array = std::move(pending.back());
        pending.pop_back();
        detach(array);
    }
}

}  // namespace detail

Variant::Variant(SafeArray array) : m_value(detail::ArrayBox(std::move(array))) {}

VarType Variant::Type() const noexcept {
    // Storage indices 0..11 coincide with the type codes Empty..Boolean.
    const std::size_t index = m_value.index();
    if (index <= vt::Boolean) return static_cast<VarType>(index);
    if (std::holds_alternative<Decimal>(m_value)) return vt::Decimal;
    if (std::holds_alternative<std::uint8_t>(m_value)) return vt::Byte;
    return std::get<detail::ArrayBox>(m_value).Get().Type();
}

const SafeArray& Variant::Array() const {
    if (const auto* box = std::get_if<detail::ArrayBox>(&m_value)) return box->Get();
    ThrowTypeMismatch();
}

SafeArray& Variant::Array() {
    if (auto* box = std::get_if<detail::ArrayBox>(&m_value)) return box->Get();
    ThrowTypeMismatch();
}

void Variant::ThrowTypeMismatch() {
    RaiseError(errnum::TypeMismatch);
}

bool operator==(const Variant& a, const Variant& b) {
    if (a.m_value.index() != b.m_value.index()) return false;
    return std::visit(
        [&b](const auto& x) -> bool {
            using T = std::decay_t<decltype(x)>;
            const T& y = *std::get_if<T>(&b.m_value);
            if constexpr (std::is_same_v<T, std::monostate>) {
                return true;
            } else if constexpr (std::is_same_v<T, detail::ArrayBox>) {
                return x.Get() == y.Get();
            } else if constexpr (std::is_same_v<T, Date>) {
                return x.serial == y.serial;
            } else {
                // Floating point compares with ==: bit-exact but for signed zeros and NaN.
                return x == y;
            }
        },
        a.m_value);
}

}  // namespace replicor
