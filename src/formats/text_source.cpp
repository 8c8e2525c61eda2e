#include "formats/text_source.hpp"

#include <algorithm>

namespace pixchain {

std::string_view TextSource::window(size_t ahead) {
  if (!ended_ && text_.size() - pos_ < ahead) {
    buffer_.erase(0, pos_);
    pos_ = 0;
    constexpr size_t kPiece = size_t{1} << 16;
    while (buffer_.size() < ahead && !ended_) {
      const size_t old = buffer_.size(), wanted = std::max(kPiece, ahead - old);
      buffer_.resize(old + wanted);
      const size_t got = std::fread(buffer_.data() + old, 1, wanted, stream_);
      buffer_.resize(old + got);
      if (got < wanted) ended_ = true;  // fread stops short only at the end (or on an error)
    }
    text_ = buffer_;
  }
  return text_.substr(pos_);
}

}  // namespace pixchain
