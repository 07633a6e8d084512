// The process-wide lock that every dispatched transaction runs under, and what it lets through
// while it is held.
#include <atomic>
#include <chrono>
#include <future>

#include "support/MockServiceTest.h"

namespace android {
namespace test {
namespace {

// Parks the implementation inside a call until released, so that a test can tell what the
// process-wide lock lets through meanwhile.
struct Gate {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released{release.get_future().share()};

    int park(int value) {
        entered.set_value();
        released.wait();
        return value;
    }
};

// Long enough for a call that the lock does not hold back to get through; a call that the lock
// does hold back never finishes within it, so the check cannot fail spuriously.
const auto kSettle = std::chrono::milliseconds(200);
// Only a bound against hanging forever.
const auto kNoHang = std::chrono::seconds(30);

class TransactionLockTest : public MockServiceTest {};

TEST_F(TransactionLockTest, OtherCodesRunUnderTheLock) {
    Gate gate;
    EXPECT_CALL(*mService, get_value()).WillOnce([&] { return gate.park(1); });
    auto holder = std::async(std::launch::async, [&] { return mProxy->get_value(); });
    gate.entered.get_future().wait();

    auto other = std::async(std::launch::async, [&] {
        Parcel data, reply;
        writeToken(data);
        // The first code after the last transaction: one the stub leaves to the platform.
        return mRemote->transact(IVSIMService::GET_TEXT + 1, data, &reply, 0);
    });
    EXPECT_EQ(std::future_status::timeout, other.wait_for(kSettle));

    gate.release.set_value();
    ASSERT_EQ(std::future_status::ready, other.wait_for(kNoHang));
    EXPECT_THAT(other.get(), IsStatus(UNKNOWN_TRANSACTION));
    EXPECT_EQ(1, holder.get());
}

TEST_F(TransactionLockTest, RefusalIsNotHeldUpByATransactionInProgress) {
    Gate gate;
    EXPECT_CALL(*mService, get_value()).WillOnce([&] { return gate.park(5); });
    auto holder = std::async(std::launch::async, [&] { return mProxy->get_value(); });
    gate.entered.get_future().wait();

    auto refused = std::async(std::launch::async, [&] {
        host::CallingIdentity stranger(4242, 42);
        return mProxy->get_value();
    });
    auto wrongToken = std::async(std::launch::async, [&] {
        Parcel data, reply;
        writeToken(data, "other.IFace");
        return mRemote->transact(IVSIMService::GET_VALUE, data, &reply, 0);
    });
    // Both must finish while the lock is still held.
    ASSERT_EQ(std::future_status::ready, refused.wait_for(kNoHang));
    ASSERT_EQ(std::future_status::ready, wrongToken.wait_for(kNoHang));
    EXPECT_EQ(0, refused.get());
    EXPECT_THAT(wrongToken.get(), IsStatus(PERMISSION_DENIED));

    gate.release.set_value();
    EXPECT_EQ(5, holder.get());
}

TEST_F(TransactionLockTest, DispatchedTransactionsRunOneAtATime) {
    // A second service object of the same process shares the lock.
    sp<::testing::StrictMock<MockVSIMService>> second = new ::testing::StrictMock<MockVSIMService>;
    sp<IVSIMService> secondProxy = IVSIMService::asInterface(host::remoteBinderFor(second));

    Gate gate;
    std::atomic<bool> secondEntered{false};
    EXPECT_CALL(*mService, get_value()).WillOnce([&] { return gate.park(1); });
    EXPECT_CALL(*second, get_value()).WillOnce([&] {
        secondEntered = true;
        return 2;
    });

    auto first = std::async(std::launch::async, [&] { return mProxy->get_value(); });
    gate.entered.get_future().wait();
    auto later = std::async(std::launch::async, [&] { return secondProxy->get_value(); });
    EXPECT_EQ(std::future_status::timeout, later.wait_for(kSettle));
    EXPECT_FALSE(secondEntered);

    gate.release.set_value();
    EXPECT_EQ(1, first.get());
    ASSERT_EQ(std::future_status::ready, later.wait_for(kNoHang));
    EXPECT_EQ(2, later.get());
}

}  // namespace
}  // namespace test
}  // namespace android
