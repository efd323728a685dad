#include "support/text_chunks.h"

#include <algorithm>
#include <utility>

namespace ostrel {

void TextChunks::append(std::string_view text) {
  // A piece never grows past what it reserved: a text that does not fit starts the next.
  if (chunks_.empty() || chunks_.back().capacity() - chunks_.back().size() < text.size()) {
    chunks_.emplace_back();
    chunks_.back().reserve(std::max(kChunkBytes, text.size()));
  }
  chunks_.back() += text;
  size_ += text.size();
}

void TextChunks::move_into(std::string& out) && {
  out.reserve(out.size() + size_);
  for (std::string& chunk : chunks_) {
    out += chunk;
    std::string().swap(chunk);
  }
  chunks_.clear();
  size_ = 0;
}

}  // namespace ostrel
