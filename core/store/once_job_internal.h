// Module-private: the step function of a single-shot writer job whose inputs
// are copied in at submission. The body takes them on the first call; a
// second call finds them gone and answers "store writer stopped".
#pragma once

#include <memory>
#include <utility>

#include "store/writer_job.h"

namespace fm::store::internal {

template <typename T, typename Input, typename Body>
StepFn<T> once_job(Input input, Body body) {
    auto slot = std::make_shared<OnceInput<Input>>(std::move(input));
    return [slot, body = std::move(body)](WriteCtx& ctx, std::uint64_t) -> Expected<JobStep<T>> {
        auto args = slot->take();
        if (!args) return std::unexpected(std::move(args.error()));
        auto r = body(ctx, std::move(*args));
        if (!r) return std::unexpected(std::move(r.error()));
        return JobStep<T>::done(std::move(*r));
    };
}

}  // namespace fm::store::internal
