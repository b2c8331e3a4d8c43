#pragma once

#include <memory>

namespace unifiedprotocol
{

// What a request object keeps of the module that made it. The module owns the
// anchor and drops it first thing in its destructor, so an answer given after
// the module is gone finds no module instead of a dangling pointer.
template <class M>
class ModuleLink
{
public:
    ModuleLink() = default;
    explicit ModuleLink(const std::shared_ptr<M*>& anchor) : _anchor(anchor) { }

    // The module, or null once it has been destroyed.
    M* get() const
    {
        const std::shared_ptr<M*> anchor = _anchor.lock();
        return anchor ? *anchor : nullptr;
    }

private:
    std::weak_ptr<M*> _anchor;
};

} // namespace unifiedprotocol
