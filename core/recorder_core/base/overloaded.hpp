#pragma once
// Overloaded{lambdas...}: one visitor for std::visit made of one lambda per alternative.

namespace recorder_core::base {

template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace recorder_core::base
