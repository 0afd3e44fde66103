#include "html/buffer_queue.h"

namespace fm::html {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Reads the UTF-8 sequence at s[i]. Complete: its length. Invalid: the
// negated length of its maximal valid prefix (at least the lead byte), which
// the WHATWG UTF-8 decoder replaces with one U+FFFD. Incomplete at the end of
// s: 0.
int sequence_length(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    int len;
    unsigned lo = 0x80, hi = 0xBF;
    if (b0 < 0x80) return 1;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return -1;
    }
    for (int k = 1; k < len; ++k) {
        if (i + k >= s.size()) return 0;
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (b < lo || b > hi) return -k;
        lo = 0x80;
        hi = 0xBF;
    }
    return len;
}

// Appends s to out with invalid sequences replaced; returns the start of an
// incomplete trailing sequence (s.size() when there is none).
std::size_t append_valid(std::string& out, std::string_view s) {
    std::size_t i = 0;
    std::size_t run = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const int len = sequence_length(s, i);
        if (len > 0) {
            i += static_cast<std::size_t>(len);
            continue;
        }
        out.append(s.substr(run, i - run));
        if (len == 0) return i;
        out.append(kReplacement);
        i += static_cast<std::size_t>(-len);
        run = i;
    }
    out.append(s.substr(run));
    return s.size();
}

}  // namespace

void BufferQueue::push_back(std::string_view utf8) {
    std::string& target = reading_ ? later_ : data_;
    if (!reading_ && pos_ > 0 && pos_ * 2 >= data_.size()) {
        data_.erase(0, pos_);
        pos_ = 0;
    }
    if (!carry_.empty()) {
        std::string joined = std::move(carry_);
        carry_.clear();
        joined.append(utf8);
        const std::size_t tail = append_valid(target, joined);
        carry_.assign(joined, tail, std::string::npos);
        return;
    }
    const std::size_t tail = append_valid(target, utf8);
    carry_.assign(utf8.substr(tail));
}

void BufferQueue::finish() {
    if (carry_.empty()) return;
    (reading_ ? later_ : data_).append(kReplacement);
    carry_.clear();
}

std::string_view BufferQueue::begin_read() {
    reading_ = true;
    return std::string_view(data_).substr(pos_);
}

void BufferQueue::end_read(std::size_t consumed) {
    reading_ = false;
    pos_ += consumed;
    if (pos_ == data_.size()) {
        data_.clear();
        pos_ = 0;
    }
    if (!later_.empty()) {
        data_.append(later_);
        later_.clear();
    }
}

}  // namespace fm::html
