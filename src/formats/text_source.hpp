// Text read in pieces, for the readers of the text formats: what has been
// consumed is dropped, so a reader holds one window of its input, never the
// whole file. A string in memory is a source that has ended already.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace pixchain {

class TextSource {
 public:
  explicit TextSource(std::string_view text) : text_(text), ended_(true) {}
  explicit TextSource(std::FILE* stream) : stream_(stream) {}

  // The text not consumed yet: at least `ahead` bytes of it, or all there
  // is when the input ends sooner (then ended() is true).
  std::string_view window(size_t ahead);
  bool ended() const { return ended_; }
  void consume(size_t n) { pos_ += n; }

  // One character, consumed; EOF at the end.
  int get() {
    if (pos_ == text_.size() && window(1).empty()) return EOF;
    return static_cast<unsigned char>(text_[pos_++]);
  }
  int peek() {
    if (pos_ == text_.size() && window(1).empty()) return EOF;
    return static_cast<unsigned char>(text_[pos_]);
  }

  // Runs `parse(text, pos)` on the window, as a scan over text in memory
  // would, and consumes what it consumed. The window is widened and the
  // parse repeated while its end (with `slack` bytes of look-ahead) might
  // have changed the result.
  template <class Parse>
  auto parse(Parse&& parse_text, size_t slack = 16) {
    for (size_t ahead = 4096;; ahead *= 2) {
      const std::string_view text = window(ahead);
      size_t pos = 0;
      auto result = parse_text(text, pos);
      if (ended_ || pos + slack <= text.size()) {
        consume(pos);
        return result;
      }
    }
  }

 private:
  std::FILE* stream_ = nullptr;
  std::string buffer_;
  std::string_view text_;  // the buffer, or the string given
  size_t pos_ = 0;         // into text_
  bool ended_ = false;
};

}  // namespace pixchain
