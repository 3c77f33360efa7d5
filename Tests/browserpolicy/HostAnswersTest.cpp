#include <gtest/gtest.h>

#include "Browser/Policy/HostAnswers.h"

namespace {

TEST(HostAnswers, UrlActionTable) {
    struct Case {
        std::uint32_t action, bufferSize;
        std::int32_t result;
        bool writesAllow;
    } cases[] = {
        {0x1406, 4, kAnswerOk, true},              // cross-domain data access
        {0x1400, 4, kAnswerOk, true},
        {0x15FF, 8, kAnswerOk, true},
        {0x1200, 4, kAnswerOk, true},              // ActiveX
        {0x13FF, 4, kAnswerOk, true},
        {0x1200, 2, kAnswerFalse, false},          // too small a buffer: no decision
        {0x1C00, 4, kAnswerDefaultAction, false},  // Java
        {0x1CFF, 4, kAnswerDefaultAction, false},
        {0x1605, 4, kAnswerDefaultAction, false},  // Java from HTML, inside the script range
        {0x1000, 4, kAnswerDefaultAction, false},
        {0x2000, 4, kAnswerDefaultAction, false},
    };
    for (const auto& c : cases) {
        UrlActionAnswer answer = ProcessUrlAction(c.action, c.bufferSize);
        EXPECT_EQ(answer.result, c.result) << std::hex << c.action;
        EXPECT_EQ(answer.writesAllow, c.writesAllow) << std::hex << c.action;
    }
}

TEST(HostAnswers, QueryServiceAnswersOnlyTheSecurityManagerForItself) {
    EXPECT_EQ(QueryService(ServiceId::SecurityManager, ServiceId::SecurityManager), kAnswerOk);
    EXPECT_EQ(QueryService(ServiceId::SecurityManager, ServiceId::Other), kAnswerNoInterface);
    EXPECT_EQ(QueryService(ServiceId::Other, ServiceId::SecurityManager), kAnswerNoInterface);
    EXPECT_EQ(kHostUiFlags, 0x0004000Cu);
}

}  // namespace
