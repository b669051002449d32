/*
 * Hands out self-cleaning libcurl handles; call_once makes concurrent first callers wait for the
 * set-up.
 */
#include "CurlHandle.h"

#include <mutex>

namespace zorvanta::notify {

CurlHandle MakeCurlHandle() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return CurlHandle(curl_easy_init(), &curl_easy_cleanup);
}

} // namespace zorvanta::notify
