/*
 * Turns the engine's URL-action and service questions into fixed answers, following the rules in
 * the header.
 */
#include "Browser/Policy/HostAnswers.h"

UrlActionAnswer ProcessUrlAction(std::uint32_t action, std::uint32_t policyBufferSize) {
    auto allow = [&] {
        // An allowed action with a policy buffer of 0 to 3 bytes gets S_FALSE and nothing written.
        if (policyBufferSize < 4) return UrlActionAnswer{kAnswerFalse, false};
        return UrlActionAnswer{kAnswerOk, true};
    };
    if (action >= 0x1200 && action <= 0x13FF) return allow();
    if (action >= 0x1C00 && action <= 0x1CFF) return {};
    if (action == 0x1605) return {};
    if (action >= 0x1400 && action <= 0x15FF) return allow();
    // The default UrlActionAnswer is INET_E_DEFAULT_ACTION with nothing written.
    return {};
}

std::int32_t QueryService(ServiceId service, ServiceId requestedInterface) {
    if (service == ServiceId::SecurityManager && requestedInterface == ServiceId::SecurityManager) return kAnswerOk;
    return kAnswerNoInterface;
}
