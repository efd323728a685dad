// Random version-4 UUIDs in their usual text form, for backup file names and
// generated ids.

#ifndef OSTREL_STORAGE_UUID_H_
#define OSTREL_STORAGE_UUID_H_

#include <string>

namespace ostrel::storage {

// 36 lower-case characters: 8-4-4-4-12 hexadecimal digits joined by hyphens.
std::string random_uuid_v4();

}  // namespace ostrel::storage

#endif  // OSTREL_STORAGE_UUID_H_
