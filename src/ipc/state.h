// StateRegistry: the managed values of the program, one per type, created
// by start-up and handed to the commands that name them. Registering a
// second value of a type is a fatal start-up error.
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

#include "common/result.h"

namespace velquin::ipc {

class StateRegistry {
 public:
  // manage registers value under T; an error when T already has one.
  template <class T>
  Result<void> manage(std::shared_ptr<T> value) {
    return put(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
  }
  // get returns the value of T, or nullptr when none was registered.
  template <class T>
  std::shared_ptr<T> get() const {
    return std::static_pointer_cast<T>(find(std::type_index(typeid(T))));
  }

 private:
  Result<void> put(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> find(std::type_index type) const;

  mutable std::mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace velquin::ipc
