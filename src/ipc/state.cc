/*
 * Keeps one type-erased shared value per type behind a mutex; the header's templates cast to and
 * from void on either side.
 */
#include "ipc/state.h"

#include "common/format.h"

namespace velquin::ipc {

Result<void> StateRegistry::put(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(mu_);
  // emplace leaves an existing entry untouched, so the first value registered for a type stays.
  if (!values_.emplace(type, std::move(value)).second)
    return error(format_msg("state for type '{}' is already being managed", type.name()));
  return {};
}

std::shared_ptr<void> StateRegistry::find(std::type_index type) const {
  std::lock_guard lock(mu_);
  auto it = values_.find(type);
  return it == values_.end() ? nullptr : it->second;
}

}  // namespace velquin::ipc
