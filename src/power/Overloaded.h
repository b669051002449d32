#pragma once

namespace zorvanta {

// One visitor for std::visit from a lambda per alternative.
template <class... Handlers> struct Overloaded : Handlers... { using Handlers::operator()...; };
template <class... Handlers> Overloaded(Handlers...) -> Overloaded<Handlers...>;

} // namespace zorvanta
