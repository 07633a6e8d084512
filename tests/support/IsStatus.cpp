/*
 * Wraps a status comparison in a gmock matcher that words both expected and actual values through
 * describeStatus().
 */
#include "IsStatus.h"

#include "StatusName.h"

namespace android {
namespace test {

namespace {

class StatusMatcher : public ::testing::MatcherInterface<status_t> {
public:
    explicit StatusMatcher(status_t expected) : mExpected(expected) {}

    // The explanation is written on a match too; the comparison alone decides the result.
    bool MatchAndExplain(status_t actual, ::testing::MatchResultListener* listener) const override {
        *listener << "which is " << describeStatus(actual);
        return actual == mExpected;
    }
    void DescribeTo(std::ostream* os) const override { *os << "is " << describeStatus(mExpected); }
    void DescribeNegationTo(std::ostream* os) const override {
        *os << "isn't " << describeStatus(mExpected);
    }

private:
    const status_t mExpected;
};

}  // namespace

::testing::Matcher<status_t> IsStatus(status_t expected) {
    // The returned Matcher owns the new object and deletes it with its last copy.
    return ::testing::MakeMatcher(new StatusMatcher(expected));
}

}  // namespace test
}  // namespace android
