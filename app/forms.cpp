/*
 * Keeps one non-owning window pointer per kind and one shared set of hooks, both built on first
 * use.
 */
#include "app/forms.h"

#include <array>

namespace {

std::array<kv::Form*, 8>& registry()
{
    // Indexed by FormKind, 0 (F1) to 7 (Fabout); a ninth kind needs a larger array.
    static std::array<kv::Form*, 8> forms{};
    return forms;
}

} // namespace

void RegisterForm(FormKind kind, kv::Form* form)
{
    registry()[static_cast<int>(kind)] = form;
}

void UnregisterForm(FormKind kind, kv::Form* form)
{
    auto& slot = registry()[static_cast<int>(kind)];
    if (slot == form)
        slot = nullptr;
}

kv::Form* FindForm(FormKind kind)
{
    return registry()[static_cast<int>(kind)];
}

FormHooks& Hooks()
{
    static FormHooks hooks;
    return hooks;
}
