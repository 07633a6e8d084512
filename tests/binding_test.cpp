// The binding of a binder to the interface, and the interface's constants.
#include "support/MockServiceTest.h"

namespace android {
namespace test {
namespace {

class BindingTest : public MockServiceTest {};

TEST_F(BindingTest, AsInterfaceOfNullIsNull) {
    EXPECT_TRUE(IVSIMService::asInterface(NULL) == NULL);
    EXPECT_TRUE(mLog.vsimLines().empty());
}

// A remote binder offers no local interface, so asInterface() wraps it in a proxy on every call.
// The two proxies differ but share one binder.
TEST_F(BindingTest, AsInterfaceOfRemoteBinderGivesANewProxyEachTime) {
    sp<IVSIMService> a = IVSIMService::asInterface(mRemote);
    sp<IVSIMService> b = IVSIMService::asInterface(mRemote);
    ASSERT_TRUE(a != NULL);
    EXPECT_TRUE(a != mService.get());
    EXPECT_TRUE(a != b);
    EXPECT_TRUE(IInterface::asBinder(a) == mRemote);
    EXPECT_TRUE(IInterface::asBinder(b) == mRemote);
    EXPECT_TRUE(a->getInterfaceDescriptor() == String16("quilvo.IVSIMService"));
}

TEST_F(BindingTest, ProxyKeepsItsBinderAlive) {
    // A weak reference observes the binder without keeping it alive. Once the fixture's two strong
    // references are cleared, |proxy| is the last owner; the one promote() returns is gone by the
    // end of its statement.
    wp<IBinder> weak = mRemote;
    sp<IVSIMService> proxy = IVSIMService::asInterface(mRemote);
    mProxy.clear();
    mRemote.clear();
    EXPECT_TRUE(weak.promote() != NULL);
    proxy.clear();
    EXPECT_TRUE(weak.promote() == NULL);
}

TEST_F(BindingTest, QueryLocalInterfaceMatchesOnlyTheWholeDescriptor) {
    struct Case {
        const char* descriptor;
        bool matches;
    };
    // The near misses are one character short, one too long, empty, and different only in case.
    const Case cases[] = {
            {"quilvo.IVSIMService", true},   {"quilvo.IVSIMServic", false},
            {"quilvo.IVSIMServiceX", false}, {"", false},
            {"quilvo.IVSIMSERVICE", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.descriptor);
        sp<IInterface> found = mService->queryLocalInterface(String16(c.descriptor));
        // The lookup returns the IInterface base, so the service is converted to that base before
        // the addresses are compared.
        EXPECT_EQ(c.matches, found == static_cast<IInterface*>(mService.get()));
        if (!c.matches) {
            EXPECT_TRUE(found == NULL);
        }
    }
}

TEST_F(BindingTest, DescriptorIsTheSameThroughTheInterfaceAndTheBinder) {
    const String16& viaInterface =
            static_cast<IVSIMService*>(mService.get())->getInterfaceDescriptor();
    const String16& viaBinder = static_cast<IBinder*>(mService.get())->getInterfaceDescriptor();
    // Addresses are compared, not text: both routes must return the one static descriptor, not an
    // equal copy.
    EXPECT_EQ(&IVSIMService::descriptor, &viaInterface);
    EXPECT_EQ(&IVSIMService::descriptor, &viaBinder);
    EXPECT_TRUE(IVSIMService::descriptor == String16("quilvo.IVSIMService"));
    EXPECT_TRUE(IInterface::asBinder(static_cast<IVSIMService*>(mService.get())) ==
                static_cast<IBinder*>(mService.get()));
}

// Client and service must agree on these numbers, so changing one breaks a peer built with the old
// value.
TEST(InterfaceConstantsTest, HaveTheirWireValues) {
    EXPECT_EQ(1u, IVSIMService::AUTH);
    EXPECT_EQ(2u, IVSIMService::GET_VALUE);
    EXPECT_EQ(3u, IVSIMService::ENROLL);
    EXPECT_EQ(4u, IVSIMService::SIM_ADD);
    EXPECT_EQ(5u, IVSIMService::SIM_OP);
    EXPECT_EQ(6u, IVSIMService::SIM_GET);
    EXPECT_EQ(7u, IVSIMService::GET_TEXT);
    EXPECT_EQ(646, SIM_INFO_V1_SIZE);
    EXPECT_EQ(927, SIM_INFO_V2_SIZE);
    // Equal to the V2 size, which is why the stub tells the two apart by the version in the block.
    EXPECT_EQ(927, SIM_INFO_V3_SIZE);
    EXPECT_EQ(390, SIM_RECORD_V1_SIZE);
    EXPECT_EQ(415, SIM_RECORD_V2_SIZE);
    EXPECT_EQ(-65530, ERR_SIM_INFO_INVALID);
    // The same error as unsigned bits: 4294967296 - 65530 = 0xFFFF0006.
    EXPECT_EQ(0xFFFF0006u, static_cast<uint32_t>(ERR_SIM_INFO_INVALID));
    EXPECT_EQ(1024, ENROLL_DEFAULT);
    EXPECT_STREQ("com.quilvo.permission.VSIM", VSIM_PERMISSION);
}

}  // namespace
}  // namespace test
}  // namespace android
