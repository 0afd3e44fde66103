// Input queue of the HTML tokenizer: UTF-8 text appended in buffers, read in
// order. Invalid UTF-8 is replaced with U+FFFD as it is queued; a character
// split across two buffers is held back until its rest arrives (or the input
// ends, when it becomes U+FFFD).
//
// Owned by the driver; a sink must not push into the queue its tokenizer is
// reading (pushes made during a run are queued after the run).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fm::html {

class BufferQueue {
  public:
    void push_back(std::string_view utf8);
    // Turns a held-back partial character into U+FFFD; called at end of input.
    void finish();
    bool empty() const { return pos_ == data_.size(); }
    std::size_t size() const { return data_.size() - pos_; }

  private:
    friend class Tokenizer;
    std::string_view begin_read();
    void end_read(std::size_t consumed);

    std::string data_;
    std::size_t pos_ = 0;
    std::string carry_;  // an incomplete UTF-8 sequence at the end of the last push
    std::string later_;  // pushed while the tokenizer was reading
    bool reading_ = false;
};

}  // namespace fm::html
