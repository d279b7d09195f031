/*
 * Carries every request of the panel services: it sends a GET or POST through the shared API
 * client, awaits the response and reduces it to the "data" member. Failures thrown by the client
 * pass through untouched.
 */
#include "services/panel/panel_call.h"

#include "services/panel_api.h"
#include "services/request.h"

using nlohmann::json;

namespace panel {

namespace {

json dataOf(const platform::http::Response &response) {
    const auto map = answerBodyAsMap(response.body);
    if (!map) return nullptr;
    const auto it = map->find(panel_api::kData);
    // A missing "data" and an explicit null both come out as null, so callers cannot tell them
    // apart.
    return it == map->end() ? json() : *it;
}

} // namespace

QCoro::Task<json> getData(QString path, Query query) {
    // Arguments as locals: g++ 12 mishandles temporaries built inside a co_await.
    const json extra = json::object();
    auto request = apiClient().get(path, query, extra);
    const platform::http::Response response = co_await std::move(request);
    co_return dataOf(response);
}

QCoro::Task<json> postData(QString path, json body) {
    auto request = apiClient().post(path, std::move(body));
    const platform::http::Response response = co_await std::move(request);
    co_return dataOf(response);
}

std::vector<json> objectEntries(const json &data) {
    std::vector<json> entries;
    // Null lands here as well, which is why recordsOf gives an empty list for it.
    if (!data.is_array()) return entries;
    for (const json &entry : data)
        if (entry.is_object()) entries.push_back(entry);
    return entries;
}

} // namespace panel
