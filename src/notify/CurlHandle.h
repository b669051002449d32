#pragma once

#include <curl/curl.h>
#include <memory>

namespace zorvanta::notify {

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using CurlList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// A new easy handle; null when there is no memory for one. The first call does libcurl's
// global set-up for the whole program: left to curl_easy_init, that set-up is not safe while
// another thread (the mail, push or history requests) uses libcurl.
CurlHandle MakeCurlHandle();

} // namespace zorvanta::notify
