// Writer jobs: the only way anything writes "mail.sqlite". A job is a step
// function plus an envelope (durability, checkpoint wish, result slot, reply
// sender); the submitter gets the receiving half of a one-shot reply at once
// and awaits it or blocks on it (wait_reply_blocking).
//
// A job belongs to its submitter until it is sent and to the writer thread
// afterwards; WriterJob's operations run on the writer thread, except reply()
// when the channel has already closed at submission.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "base/error.h"
#include "base/oneshot.h"
#include "store/change_set.h"
#include "store/sqlite.h"

namespace fm::store {

struct Durability {
    enum class Kind : std::uint8_t { Normal = 0, Full = 1, ForMailbox = 2 };
    Kind kind = Kind::Normal;
    std::int64_t mailbox_id = 0;  // ForMailbox only

    static Durability normal() { return {Kind::Normal, 0}; }
    static Durability full() { return {Kind::Full, 0}; }
    static Durability for_mailbox(std::int64_t id) { return {Kind::ForMailbox, id}; }
};

// The success value of a step function: Done with the job's value, or More
// when the step must run again in the next transaction.
template <typename T>
struct JobStep {
    std::optional<T> value;  // present for Done
    std::uint64_t cost = 1;

    static JobStep done(T v, std::uint64_t cost = 1) { return {std::move(v), cost}; }
    static JobStep more(std::uint64_t cost) { return {std::nullopt, cost}; }
    bool is_done() const { return value.has_value(); }
};

struct RunStatus {
    enum class Kind : std::uint8_t { Done, Unfinished, Failed };
    Kind kind = Kind::Done;
    std::uint64_t cost = 1;
};

template <typename T>
using ReplySender = OneshotSender<Expected<T>>;
template <typename T>
using ReplyReceiver = OneshotReceiver<Expected<T>>;

template <typename T>
using StepFn = std::move_only_function<Expected<JobStep<T>>(WriteCtx&, std::uint64_t budget)>;

// The writer's view of a job, whatever its value type.
class WriterJob {
  public:
    virtual ~WriterJob() = default;
    virtual Durability durability() const = 0;
    virtual bool wants_checkpoint() const = 0;
    // Runs the step once inside the job's savepoint.
    virtual RunStatus run(WriteCtx& ctx, std::uint64_t budget) = 0;
    // Answers the submitter: the result slot when `batch_error` is null, else
    // a copy of the batch's error. Called exactly once.
    virtual void reply(const CoreError* batch_error) = 0;
};

template <typename T>
class TypedWriterJob final : public WriterJob {
  public:
    TypedWriterJob(Durability durability, bool checkpoint, StepFn<T> step, ReplySender<T> reply)
        : durability_(durability),
          step_(std::move(step)),
          reply_(std::move(reply)),
          checkpoint_(checkpoint) {}

    Durability durability() const override { return durability_; }
    bool wants_checkpoint() const override { return checkpoint_; }

    RunStatus run(WriteCtx& ctx, std::uint64_t budget) override {
        auto step = step_(ctx, budget);
        if (!step) {
            slot_.emplace(std::unexpected(std::move(step.error())));
            return {RunStatus::Kind::Failed, 1};
        }
        if (auto counted = apply_count_deltas(ctx); !counted) {
            slot_.emplace(std::unexpected(std::move(counted.error())));
            return {RunStatus::Kind::Failed, 1};
        }
        if (!step->is_done()) return {RunStatus::Kind::Unfinished, step->cost};
        slot_.emplace(std::move(*step->value));
        return {RunStatus::Kind::Done, step->cost};
    }

    void reply(const CoreError* batch_error) override {
        Expected<T> answer = std::unexpected(writer_stopped_error());
        if (batch_error != nullptr) {
            answer = std::unexpected(*batch_error);
        } else if (slot_) {
            answer = std::move(*slot_);
        }
        slot_.reset();
        reply_.send(std::move(answer));
    }

  private:
    Durability durability_;
    std::optional<Expected<T>> slot_;
    StepFn<T> step_;
    ReplySender<T> reply_;
    bool checkpoint_;
};

// A task run on the bare writer connection between batches (vacuum, the
// truncating checkpoint, a key change). It carries its own reply.
using RawTask = std::move_only_function<void(Connection&)>;

struct WriterMessage {
    enum class Kind : std::uint8_t { Job, Raw, Stop };
    Kind kind = Kind::Stop;
    std::unique_ptr<WriterJob> job;
    RawTask raw;

    static WriterMessage make_job(std::unique_ptr<WriterJob> j) {
        return {Kind::Job, std::move(j), nullptr};
    }
    static WriterMessage make_raw(RawTask t) { return {Kind::Raw, nullptr, std::move(t)}; }
    static WriterMessage stop() { return {Kind::Stop, nullptr, nullptr}; }
};

// Single-shot step functions keep their inputs here and take them on the
// first call; a second call finds nothing and answers "store writer stopped".
template <typename Input>
class OnceInput {
  public:
    explicit OnceInput(Input input) : input_(std::move(input)) {}
    Expected<Input> take() {
        if (!input_) return std::unexpected(writer_stopped_error());
        Input v = std::move(*input_);
        input_.reset();
        return v;
    }

  private:
    std::optional<Input> input_;
};

}  // namespace fm::store
