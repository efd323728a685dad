/*
 * Generates 16 random bytes with libuuid and returns their lower-case text without the terminating
 * null.
 */
#include "storage/uuid.h"

#include <uuid/uuid.h>

namespace ostrel::storage {

std::string random_uuid_v4() {
  uuid_t value;
  uuid_generate_random(value);
  char text[37];
  uuid_unparse_lower(value, text);
  return std::string(text, 36);
}

}  // namespace ostrel::storage
