// The identifier rule shared by workspace ids, document ids, the allow-list and the
// ids of canvas objects: what may safely become a directory name or a database key.

#ifndef OSTREL_PARAMS_ID_RULE_H_
#define OSTREL_PARAMS_ID_RULE_H_

#include <string_view>

namespace ostrel {

// True when id has 1 to 128 bytes, each an ASCII letter, an ASCII digit, "_" or "-".
bool is_valid_id(std::string_view id);

}  // namespace ostrel

#endif  // OSTREL_PARAMS_ID_RULE_H_
