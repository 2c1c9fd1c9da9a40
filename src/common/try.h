// VELQUIN_TRY(var, expr): evaluates expr, a Result, into var; when it holds
// an error, the enclosing function returns that error text at once (its own
// Result may hold another type). var stays a Result: its value is *var. One
// form serves Result<void> too, so every module propagates errors alike.
#pragma once

#include <utility>

#include "common/result.h"

#define VELQUIN_TRY(var, expr) \
  auto var = (expr);           \
  if (!var) return ::velquin::error(std::move(var).error())
