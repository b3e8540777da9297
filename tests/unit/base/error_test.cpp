// Error codes keep their domain: a code reads back only as the enum it was
// made from, even where two domains share a name and a numeric value.
#include "base/error.hpp"

#include <gtest/gtest.h>

namespace nerova {
namespace {

enum class LockError { Taken = 1 };
enum class PipeError { Broken = 1 };  // the same value, a domain of the same name
inline constexpr ErrorDomain LOCK_ERRORS{"worker"};
inline constexpr ErrorDomain PIPE_ERRORS{"worker"};
constexpr const ErrorDomain& error_domain(LockError) {
  return LOCK_ERRORS;
}
constexpr const ErrorDomain& error_domain(PipeError) {
  return PIPE_ERRORS;
}

TEST(Error, ACodeReadsBackOnlyAsItsOwnEnum) {
  const Error lock(LockError::Taken, "the lock is held");
  EXPECT_EQ(lock.code_as<LockError>(), LockError::Taken);
  EXPECT_TRUE(lock.is(LockError::Taken));
  EXPECT_EQ(lock.code_as<PipeError>(), std::nullopt) << "domains are told apart by identity";
  EXPECT_FALSE(lock.is(PipeError::Broken));
  EXPECT_EQ(lock.system_code(), std::nullopt);
  EXPECT_EQ(&lock.domain(), &LOCK_ERRORS);
  EXPECT_FALSE(lock.domain() == PIPE_ERRORS);
  EXPECT_EQ(lock.describe(), "worker: the lock is held");
}

TEST(Error, SystemCodesTravelAsSystemErrors) {
  const Error system = Error::system(13, "permission denied");
  EXPECT_EQ(system.system_code(), 13);
  EXPECT_EQ(system.code_as<LockError>(), std::nullopt);
  EXPECT_TRUE(system.domain() == SYSTEM_ERRORS);
  EXPECT_EQ(system.describe(), "system: permission denied");

  const Result<int> failed = fail_system(2, "no such file");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().system_code(), 2);
  const Result<int> refused = fail(PipeError::Broken, "the pipe broke");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is(PipeError::Broken));
}

}  // namespace
}  // namespace nerova
