// A long text written in pieces of bounded size and joined once at the end, so that
// writing it never holds an outgrown buffer and its copy at once, and joining can
// wait until whatever the text was written from has been let go.

#ifndef OSTREL_SUPPORT_TEXT_CHUNKS_H_
#define OSTREL_SUPPORT_TEXT_CHUNKS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

class TextChunks {
 public:
  // The size of a piece, unless one append alone is longer; an append is never split.
  static constexpr size_t kChunkBytes = size_t{64} << 10;

  void append(std::string_view text);
  size_t size() const { return size_; }

  // Appends the whole text to out, freeing each piece once it is copied.
  void move_into(std::string& out) &&;

 private:
  std::vector<std::string> chunks_;
  size_t size_ = 0;
};

}  // namespace ostrel

#endif  // OSTREL_SUPPORT_TEXT_CHUNKS_H_
