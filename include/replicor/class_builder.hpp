#pragma once
// ClassBuilder: describes a host class once, so that the control reaches its members by name.
//
// Every member becomes one MemberInfo entry per accessor, in declaration order: a property with
// get and let gives two entries, an object property get and set, a Variant property get, let
// and set. The declared VarType of each entry comes from the C++ type, as field_types.hpp
// maps it: the types of the closed set as themselves, every other integer, enumerations,
// std::optional, std::variant, std::chrono time points and durations, std::unique_ptr<U> and the
// standard containers as the type of that set that holds each of their values exactly.
//
// The invokers that the builder makes convert every incoming value with ChangeType to the
// declared type before the accessor sees it, and report every failure as Error: 450 a wrong
// number of arguments, 13 a value that does not convert or an object of another class, 6 an
// overflow, 9 and 457 a container that cannot take the array's shape or elements (see
// field_types.hpp), 91 a Nothing passed to a method's object parameter, the accessor's own Error
// unchanged, 7 for std::bad_alloc and 440 "Automation error" (with the exception's what() as
// description) for any other std::exception an accessor throws.

#include <cstddef>      // std::size_t
#include <cstdint>      // dispatch ids, help contexts
#include <functional>   // std::invoke
#include <memory>       // std::shared_ptr, std::unique_ptr fields
#include <span>         // arguments
#include <string>       // names
#include <string_view>  // names
#include <type_traits>  // member classification
#include <typeindex>    // the class's dynamic type
#include <typeinfo>     // typeid
#include <utility>      // std::move, std::index_sequence
#include <vector>       // entries

#include "replicor/error.hpp"
#include "replicor/export.hpp"
#include "replicor/field_types.hpp"
#include "replicor/object.hpp"
#include "replicor/type_info.hpp"
#include "replicor/variant.hpp"

namespace replicor {

class Server;

namespace detail {

/// The number raised for a standard exception that a host accessor throws.
inline constexpr std::int32_t AutomationError = 440;

/// Rethrows the exception in flight as Error (see the top of this header); exceptions that are
/// not std::exception pass unchanged. Call only from inside a catch block.
[[noreturn]] REPLICOR_API void RethrowAsError();

/// A list of parameter types.
template <class... A>
struct TypeList {
    static constexpr std::size_t size = sizeof...(A);
};

/// A base class's registered members, to be taken over by a class derived from it; Error 5
/// when `base` is not registered.
REPLICOR_API std::vector<MemberInfo> InheritedMembers(std::type_index base,
                                                      std::string_view derivedName);

/// What the builder needs to know of an accessor: its result and the parameters that follow
/// the object itself (for a member function all of them, for a callable all but the first).
template <class F, class = void>
struct Callable {
    static constexpr bool valid = false;
};

/// The parts of an accessor: result, object parameter, further parameters.
template <class R, class S, class... A>
struct CallableParts {
    static constexpr bool valid = true;
    using Result = R;
    using Self = S;
    using Args = TypeList<A...>;
};

template <class R, class C, class... A>
struct Callable<R (C::*)(A...)> : CallableParts<R, C&, A...> {};
template <class R, class C, class... A>
struct Callable<R (C::*)(A...) const> : CallableParts<R, const C&, A...> {};
template <class R, class C, class... A>
struct Callable<R (C::*)(A...) noexcept> : CallableParts<R, C&, A...> {};
template <class R, class C, class... A>
struct Callable<R (C::*)(A...) const noexcept> : CallableParts<R, const C&, A...> {};
template <class R, class S, class... A>
struct Callable<R (*)(S, A...)> : CallableParts<R, S, A...> {};
template <class R, class S, class... A>
struct Callable<R (*)(S, A...) noexcept> : CallableParts<R, S, A...> {};

/// The parts of a lambda or function object, from its call operator.
template <class Op>
struct CallOperator {
    static constexpr bool valid = false;
};
template <class R, class L, class S, class... A>
struct CallOperator<R (L::*)(S, A...) const> : CallableParts<R, S, A...> {};
template <class R, class L, class S, class... A>
struct CallOperator<R (L::*)(S, A...)> : CallableParts<R, S, A...> {};
template <class R, class L, class S, class... A>
struct CallOperator<R (L::*)(S, A...) const noexcept> : CallableParts<R, S, A...> {};
template <class R, class L, class S, class... A>
struct CallOperator<R (L::*)(S, A...) noexcept> : CallableParts<R, S, A...> {};
template <class L>
struct Callable<L, std::void_t<decltype(&L::operator())>> : CallOperator<decltype(&L::operator())> {
};

/// The last type of a list (the value a setter assigns).
template <class List>
struct LastOf;
template <class V>
struct LastOf<TypeList<V>> {
    using type = V;
};
template <class A, class B, class... R>
struct LastOf<TypeList<A, B, R...>> : LastOf<TypeList<B, R...>> {};

/// Calls `f` on `self` with `args` converted to its parameter types; the last parameter is
/// declared `lastDeclared` (a setter's value), the others by their C++ type.
template <Role role, class F, class T, class... A, std::size_t... I>
decltype(auto) CallConverted(const F& f, T& self, std::span<Variant> args, VarType lastDeclared,
                             TypeList<A...>, std::index_sequence<I...>) {
    (void)args;
    (void)lastDeclared;
    return std::invoke(
        f, self,
        FromVariant<Held<A>, role>(
            args[I], I + 1 == sizeof...(A) ? lastDeclared : DeclaredVarType<Held<A>>())...);
}

/// Error 5 unless a SafeArray property's declared type names an element type arrays can hold.
REPLICOR_API void CheckArrayDeclaration(std::string_view member, VarType declared);

/// One member of the builder: its entries' range and whether its dispatch id was given.
struct MemberGroup {
    std::size_t first = 0;
    std::size_t count = 0;
    bool explicitId = false;
};

/// A described class, ready for registration.
struct ClassDefinition {
    std::string name;
    std::string reportedName;
    std::string interfaceName;
    std::string helpFile;
    std::type_index type = typeid(void);
    std::vector<MemberInfo> members;
    ObjectRef (*factory)() = nullptr;
};

/// Checks the members (no name declared twice) and gives sequential dispatch ids, from 1 and
/// skipping the ids given explicitly, to the members that have none. Error 5 on a clash.
REPLICOR_API void FinishMembers(std::string_view className, std::vector<MemberInfo>& members,
                                std::span<const MemberGroup> groups);

/// The factory of a default-constructible class.
template <class T>
ObjectRef MakeInstance() {
    return std::make_shared<T>();
}

}  // namespace detail

/// Describes the members of host class T (a class derived from Object). Each call adds one
/// member; DispId, HelpString and HelpContext then refine the member added last. Pointers to
/// members of T's bases are accepted. A callable accessor takes the object first (`T&` or
/// `const T&`), then any index arguments, and a setter the value last.
template <class T>
class ClassBuilder {
    static_assert(std::is_base_of_v<Object, T>,
                  "ClassBuilder<T>: T must derive from replicor::Object");

  public:
    /// A builder for the class registered (or described) as `className`.
    explicit ClassBuilder(std::string className) : m_className(std::move(className)) {}

    // --- Properties.

    /// A field: get + let, get + set for an object, get + let + set for a Variant.
    template <class F, class C>
    requires(!std::is_function_v<F> &&
             std::is_base_of_v<C, T>) ClassBuilder& Property(std::string_view name, F C::*field) {
        static_assert(
            !std::is_same_v<F, SafeArray>,
            "a SafeArray field needs its element type: Property(name, &T::field, vt::Long)");
        return FieldProperty(name, field, 0, true, true);
    }
    /// A SafeArray field whose elements are of `elementType`.
    template <class F, class C>
    requires(!std::is_function_v<F> &&
             std::is_base_of_v<C, T>) ClassBuilder& Property(std::string_view name, F C::*field,
                                                             VarType elementType) {
        return FieldProperty(name, field, elementType, true, true);
    }

    /// A getter and a setter (member functions or callables); a getter with parameters makes a
    /// parameterized property, whose setter takes the same parameters before the value.
    template <class G, class S>
    requires(!std::is_member_object_pointer_v<G> &&
             !std::is_arithmetic_v<S>) ClassBuilder& Property(std::string_view name, G getter,
                                                              S setter) {
        return AccessorProperty(name, std::move(getter), std::move(setter), 0);
    }
    template <class G, class S>
    requires(!std::is_member_object_pointer_v<G> &&
             !std::is_arithmetic_v<S>) ClassBuilder& Property(std::string_view name, G getter,
                                                              S setter, VarType elementType) {
        return AccessorProperty(name, std::move(getter), std::move(setter), elementType);
    }
    /// A getter and setter that share one overloaded name (`&T::Value, &T::Value`).
    template <class R, class C, class... A, class C2, class... B>
    ClassBuilder& Property(std::string_view name, R (C::*getter)(A...) const,
                           void (C2::*setter)(B...)) {
        return AccessorProperty(name, getter, setter, 0);
    }

    /// A property with a get only: a field or a getter.
    template <class X>
    ClassBuilder& ReadOnly(std::string_view name, X fieldOrGetter) {
        return ReadOnly(name, std::move(fieldOrGetter), VarType{0});
    }
    template <class X>
    ClassBuilder& ReadOnly(std::string_view name, X fieldOrGetter, VarType elementType) {
        if constexpr (std::is_member_object_pointer_v<X>) {
            return FieldProperty(name, fieldOrGetter, elementType, true, false);
        } else {
            Begin();
            AddGet(name, std::move(fieldOrGetter), elementType);
            return End();
        }
    }
    /// A getter that shares an overloaded name.
    template <class R, class C, class... A>
    ClassBuilder& ReadOnly(std::string_view name, R (C::*getter)(A...) const) {
        return ReadOnly<R (C::*)(A...) const>(name, getter, VarType{0});
    }

    /// A property with a let (or set) only: a field or a setter.
    template <class X>
    ClassBuilder& WriteOnly(std::string_view name, X fieldOrSetter) {
        return WriteOnly(name, std::move(fieldOrSetter), VarType{0});
    }
    template <class X>
    ClassBuilder& WriteOnly(std::string_view name, X fieldOrSetter, VarType elementType) {
        if constexpr (std::is_member_object_pointer_v<X>) {
            return FieldProperty(name, fieldOrSetter, elementType, false, true);
        } else {
            Begin();
            AddAssign(name, std::move(fieldOrSetter), elementType);
            return End();
        }
    }
    /// A setter that shares an overloaded name.
    template <class C, class... B>
    ClassBuilder& WriteOnly(std::string_view name, void (C::*setter)(B...)) {
        return WriteOnly<void (C::*)(B...)>(name, setter, VarType{0});
    }

    /// A method (a function entry): its arguments are converted to its parameter types; a
    /// Nothing for an object parameter is Error 91 (declare it Variant to accept Nothing).
    template <class F>
    ClassBuilder& Method(std::string_view name, F function) {
        using Traits = detail::Callable<F>;
        static_assert(Traits::valid,
                      "a method is a member function or a callable whose first "
                      "parameter is T& (generic lambdas cannot be described)");
        CheckSelf<Traits>();
        using R = std::remove_cvref_t<typename Traits::Result>;
        using Args = typename Traits::Args;
        VarType declared = vt::Empty;
        if constexpr (!std::is_void_v<R>) declared = detail::DeclaredVarType<detail::Held<R>>();
        Begin();
        Push(name, InvokeKind::Function, declared, static_cast<int>(Args::size),
             [function = std::move(function)](Object& self, std::span<Variant> args) -> Variant {
                 if (args.size() != Args::size) RaiseError(errnum::WrongArguments);
                 try {
                     if constexpr (std::is_void_v<R>) {
                         detail::CallConverted<detail::Role::Argument>(
                             function, static_cast<T&>(self), args, LastDeclared<Args>(), Args{},
                             std::make_index_sequence<Args::size>{});
                         return Variant();
                     } else {
                         return detail::ToVariant(detail::CallConverted<detail::Role::Argument>(
                             function, static_cast<T&>(self), args, LastDeclared<Args>(), Args{},
                             std::make_index_sequence<Args::size>{}));
                     }
                 } catch (...) {
                     detail::RethrowAsError();
                 }
             });
        return End();
    }

    // --- Base classes.

    /// Takes over the members registered for base class B, in B's order (and with B's dispatch
    /// ids) before the members this class adds itself, so a hierarchy registers each member
    /// once. B must be registered first; Error 5 otherwise, or when a member of T repeats a
    /// name of B's.
    template <class B>
    ClassBuilder& Inherits() {
        static_assert(std::is_base_of_v<B, T> && !std::is_same_v<B, T>,
                      "Inherits<B>(): B must be a base class of T");
        static_assert(std::is_base_of_v<Object, B>, "Inherits<B>(): B must derive from Object");
        std::vector<MemberInfo> inherited = detail::InheritedMembers(typeid(B), m_className);
        const std::size_t at = m_inheritedMembers;
        const std::size_t count = inherited.size();
        m_members.insert(m_members.begin() + static_cast<std::ptrdiff_t>(at),
                         std::make_move_iterator(inherited.begin()),
                         std::make_move_iterator(inherited.end()));
        for (std::size_t g = m_inheritedGroups; g < m_groups.size(); ++g)
            m_groups[g].first += count;
        // One group per member: a property's entries lie next to each other under one name.
        std::vector<detail::MemberGroup> groups;
        for (std::size_t i = at; i < at + count;) {
            std::size_t end = i + 1;
            while (end < at + count && m_members[end].name == m_members[i].name)
                ++end;
            groups.push_back(detail::MemberGroup{i, end - i, true});
            i = end;
        }
        m_groups.insert(m_groups.begin() + static_cast<std::ptrdiff_t>(m_inheritedGroups),
                        groups.begin(), groups.end());
        m_inheritedMembers += count;
        m_inheritedGroups += groups.size();
        return *this;
    }

    // --- Refinements of the member added last (all its entries).

    /// Its dispatch id; members without one are numbered from 1 in declaration order.
    ClassBuilder& DispId(std::int32_t id) {
        for (MemberInfo& m : LastEntries())
            m.dispId = id;
        m_groups.back().explicitId = true;
        return *this;
    }
    /// Its help string.
    ClassBuilder& HelpString(std::string text) {
        for (MemberInfo& m : LastEntries())
            m.helpString = text;
        return *this;
    }
    /// Its help context.
    ClassBuilder& HelpContext(std::int32_t context) {
        for (MemberInfo& m : LastEntries())
            m.helpContext = context;
        return *this;
    }

    // --- The class.

    /// The name that instances report through TypeName, when it is not the registered name.
    ClassBuilder& ReportsClassName(std::string name) {
        m_reportedName = std::move(name);
        return *this;
    }
    /// The interface's name; "_" and the class name by default.
    ClassBuilder& InterfaceName(std::string name) {
        m_interfaceName = std::move(name);
        return *this;
    }
    /// The help file named by the interface.
    ClassBuilder& HelpFile(std::string file) {
        m_helpFile = std::move(file);
        return *this;
    }

    /// The described interface, for a class that serves its own TypeInfo (GetTypeInfo override)
    /// rather than being registered with a server. The builder is left empty.
    TypeInfo MakeTypeInfo() {
        detail::FinishMembers(m_className, m_members, m_groups);
        return TypeInfo(m_interfaceName.empty() ? "_" + m_className : std::move(m_interfaceName),
                        std::move(m_members), std::move(m_helpFile));
    }

  private:
    friend class Server;

    detail::ClassDefinition Finish() && {
        detail::FinishMembers(m_className, m_members, m_groups);
        detail::ClassDefinition def;
        def.interfaceName = m_interfaceName.empty() ? "_" + m_className : m_interfaceName;
        def.reportedName = m_reportedName.empty() ? m_className : m_reportedName;
        def.name = std::move(m_className);
        def.helpFile = std::move(m_helpFile);
        def.type = typeid(T);
        def.members = std::move(m_members);
        if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>)
            def.factory = &detail::MakeInstance<T>;
        return def;
    }

    template <class Args>
    static constexpr VarType LastDeclared() {
        if constexpr (Args::size == 0)
            return vt::Empty;
        else
            return detail::DeclaredVarType<detail::Held<typename detail::LastOf<Args>::type>>();
    }

    template <class Traits>
    static constexpr void CheckSelf() {
        static_assert(std::is_reference_v<typename Traits::Self> &&
                          std::is_convertible_v<T&, typename Traits::Self>,
                      "an accessor's object parameter must be T& or const T& (or a member "
                      "function of T or of a base of T)");
    }

    template <class F, class C>
    ClassBuilder& FieldProperty(std::string_view name, F C::*field, VarType elementType,
                                bool readable, bool writable) {
        detail::CheckSupported<F>();
        Begin();
        // A std::unique_ptr field is read as its object lent (field_types.hpp, Borrowed).
        if (readable)
            AddGet(
                name, [field](T& self) -> const F& { return self.*field; }, elementType);
        if constexpr (detail::IsOwnedObject<F>::value) {
            // Assigned its own object, it keeps it; any other it takes over (AssignOwned).
            if (writable)
                AddAssign(
                    name,
                    [field](T& self, ObjectRef value) {
                        detail::AssignOwned(self.*field, std::move(value));
                    },
                    elementType);
        } else {
            if (writable)
                AddAssign(
                    name, [field](T& self, F value) { self.*field = std::move(value); },
                    elementType);
        }
        return End();
    }

    template <class G, class S>
    ClassBuilder& AccessorProperty(std::string_view name, G getter, S setter, VarType elementType) {
        Begin();
        AddGet(name, std::move(getter), elementType);
        AddAssign(name, std::move(setter), elementType);
        return End();
    }

    template <class G>
    void AddGet(std::string_view name, G getter, VarType elementType) {
        using Traits = detail::Callable<G>;
        static_assert(Traits::valid,
                      "a getter is a member function or a callable whose first "
                      "parameter is T& (generic lambdas cannot be described)");
        CheckSelf<Traits>();
        using R = detail::Held<typename Traits::Result>;
        using Args = typename Traits::Args;
        static_assert(!std::is_void_v<R>, "a getter must return the property's value");
        detail::CheckSupported<R>();
        const VarType declared = detail::DeclaredVarType<R>(elementType);
        if constexpr (std::is_same_v<R, SafeArray>) detail::CheckArrayDeclaration(name, declared);
        Push(name, InvokeKind::PropertyGet, declared, static_cast<int>(Args::size),
             [getter = std::move(getter), declared](Object& self,
                                                    std::span<Variant> args) -> Variant {
                 if (args.size() != Args::size) RaiseError(errnum::WrongArguments);
                 try {
                     return detail::ResultToVariant(
                         detail::CallConverted<detail::Role::Value>(
                             getter, static_cast<T&>(self), args, LastDeclared<Args>(), Args{},
                             std::make_index_sequence<Args::size>{}),
                         declared);
                 } catch (...) {
                     detail::RethrowAsError();
                 }
             });
        // A class that dispatches calls itself must see every get, so it gets no probe.
        using OwnInvoke = Variant (Object::*)(const MemberInfo&, std::span<Variant>);
        if constexpr (Args::size == 0 && std::is_same_v<decltype(&T::InvokeMember), OwnInvoke>) {
            m_members.back().probe = [getter](Object& self) -> bool {
                try {
                    // Bound to a reference, a field's value is looked at, never copied.
                    [[maybe_unused]] decltype(auto) value =
                        std::invoke(getter, static_cast<T&>(self));
                    return detail::HoldsObject(value);
                } catch (...) {
                    detail::RethrowAsError();
                }
            };
        }
    }

    template <class S>
    void AddAssign(std::string_view name, S setter, VarType elementType) {
        using Traits = detail::Callable<S>;
        static_assert(Traits::valid,
                      "a setter is a member function or a callable whose first "
                      "parameter is T& (generic lambdas cannot be described)");
        CheckSelf<Traits>();
        using Args = typename Traits::Args;
        static_assert(Args::size >= 1,
                      "a setter takes the value to assign, after any index parameters");
        using V = detail::Held<typename detail::LastOf<Args>::type>;
        detail::CheckSupported<V>();
        const VarType declared = detail::DeclaredVarType<V>(elementType);
        if constexpr (std::is_same_v<V, SafeArray>) detail::CheckArrayDeclaration(name, declared);
        const int argCount = static_cast<int>(Args::size) - 1;
        auto make = [&](bool objectOnly) -> MemberInvoker {
            return
                [setter, declared, objectOnly](Object& self, std::span<Variant> args) -> Variant {
                    if (args.size() != Args::size) RaiseError(errnum::WrongArguments);
                    if (objectOnly && !args.back().IsObject()) RaiseError(errnum::TypeMismatch);
                    try {
                        detail::CallConverted<detail::Role::Value>(
                            setter, static_cast<T&>(self), args, declared, Args{},
                            std::make_index_sequence<Args::size>{});
                        return Variant();
                    } catch (...) {
                        detail::RethrowAsError();
                    }
                };
        };
        if constexpr (detail::IsObjectPtr<V>::value || detail::IsOwnedObject<V>::value) {
            Push(name, InvokeKind::PropertySet, declared, argCount, make(false));
        } else if constexpr (std::is_same_v<V, Variant> || detail::HasObjectAlternative<V>::value) {
            Push(name, InvokeKind::PropertyLet, declared, argCount, make(false));
            Push(name, InvokeKind::PropertySet, declared, argCount, make(true));
        } else {
            Push(name, InvokeKind::PropertyLet, declared, argCount, make(false));
        }
    }

    void Begin() { m_groups.push_back(detail::MemberGroup{m_members.size(), 0, false}); }
    ClassBuilder& End() {
        m_groups.back().count = m_members.size() - m_groups.back().first;
        return *this;
    }
    void Push(std::string_view name, InvokeKind kind, VarType type, int argCount,
              MemberInvoker invoke) {
        MemberInfo m;
        m.name = std::string(name);
        m.kind = kind;
        m.type = type;
        m.argCount = argCount;
        m.invoke = std::move(invoke);
        m_members.push_back(std::move(m));
    }
    std::span<MemberInfo> LastEntries() {
        if (m_groups.empty()) RaiseError(errnum::InvalidProcedureCall);
        return std::span<MemberInfo>(m_members).subspan(m_groups.back().first,
                                                        m_groups.back().count);
    }

    std::string m_className;
    std::string m_reportedName;
    std::string m_interfaceName;
    std::string m_helpFile;
    std::vector<MemberInfo> m_members;
    std::vector<detail::MemberGroup> m_groups;
    /// The members and groups taken over from base classes, at the front of the lists.
    std::size_t m_inheritedMembers = 0;
    std::size_t m_inheritedGroups = 0;
};

}  // namespace replicor
