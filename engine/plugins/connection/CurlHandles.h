/*
 * Deleters that let std::unique_ptr own libcurl easy handles, libcurl string lists and OpenSSL
 * certificate stores, so each is released once when its owner goes out of scope.
 */
#pragma once

#include <curl/curl.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

#include "engine/frame/SecureBuffer.h"

namespace pellan {

struct CurlEasyCleanup {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using CurlEasyPtr = std::unique_ptr<CURL, CurlEasyCleanup>;

// Header lines may carry protected values, so each is wiped before libcurl frees it.
struct CurlSlistWipeAndFree {
    void operator()(curl_slist* list) const noexcept {
        for (curl_slist* item = list; item != nullptr; item = item->next) {
            if (item->data != nullptr) {
                Wipe(item->data, std::strlen(item->data));
            }
        }
        // The walk above reads item->next, which curl_slist_free_all releases, so the list is
        // freed only after every line is wiped.
        curl_slist_free_all(list);
    }
};
using CurlSlistPtr = std::unique_ptr<curl_slist, CurlSlistWipeAndFree>;

struct X509StoreFree {
    void operator()(X509_STORE* store) const noexcept { X509_STORE_free(store); }
};
using X509StorePtr = std::unique_ptr<X509_STORE, X509StoreFree>;

}  // namespace pellan
