#include "replicor/type_info.hpp"

#include <utility>  // std::move

namespace replicor {

namespace {

constexpr unsigned char FoldCase(char c) noexcept {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

/// The slot of a kind in the per-name index; -1 for a value that is no invoke kind.
constexpr int KindSlot(InvokeKind kind) noexcept {
    switch (kind) {
        case InvokeKind::Function:
            return 0;
        case InvokeKind::PropertyGet:
            return 1;
        case InvokeKind::PropertyLet:
            return 2;
        case InvokeKind::PropertySet:
            return 3;
    }
    return -1;
}

}  // namespace

namespace detail {

std::size_t CaseInsensitiveHash::operator()(std::string_view name) const noexcept {
    // FNV-1a over the folded bytes: names are short, so this beats lower-casing into a copy.
    std::uint64_t h = 14695981039346656037ull;
    for (char c : name) {
        h ^= FoldCase(c);
        h *= 1099511628211ull;
    }
    return static_cast<std::size_t>(h);
}

bool CaseInsensitiveEqual::operator()(std::string_view a, std::string_view b) const noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    return true;
}

}  // namespace detail

TypeInfo::TypeInfo(std::string name, std::vector<MemberInfo> members, std::string helpFile)
    : m_name(std::move(name)), m_helpFile(std::move(helpFile)), m_members(std::move(members)) {
    m_index.reserve(m_members.size());
    for (std::size_t i = 0; i < m_members.size(); ++i) {
        const int slot = KindSlot(m_members[i].kind);
        auto [it, inserted] = m_index.try_emplace(m_members[i].name);
        if (inserted) it->second.fill(-1);
        // The first entry of a name and kind wins, as a late-bound lookup would find it.
        if (slot >= 0 && it->second[slot] < 0) it->second[slot] = static_cast<std::int32_t>(i);
    }
}

const MemberInfo* TypeInfo::Find(std::string_view name, InvokeKind kind) const noexcept {
    const int slot = KindSlot(kind);
    if (slot < 0) return nullptr;
    const auto it = m_index.find(name);
    if (it == m_index.end() || it->second[slot] < 0) return nullptr;
    return &m_members[static_cast<std::size_t>(it->second[slot])];
}

bool TypeInfo::HasMember(std::string_view name) const noexcept {
    return m_index.find(name) != m_index.end();
}

}  // namespace replicor
