#pragma once
// What every panel service shares: one GET or POST through the panel API client, giving
// the answer's "data", and the failure a service raises when an answer does not have
// the shape it promises.
//
// Failures of the services: the HTTP client's HttpFailure for a failed request (offline,
// no reachable panel, a time-out, an error status; the session rules of the API client
// have already run), PanelAnswerError for an answer the service cannot use, and
// models::RecordTypeError where a record insists on a value's kind. Screens turn any of
// them into text with extractErrorMessage (services/request.h).

#include <QList>
#include <QPair>
#include <QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <stdexcept>
#include <vector>

namespace panel {

using Query = QList<QPair<QString, QString>>;

// An answer without the shape the call needs, or a refusal that the panel gives in its
// data instead of its status.
class PanelAnswerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The "data" of the answer to GET `path`: null when the body is not a JSON object (a
// body that arrived as JSON text is decoded first) or has no "data".
QCoro::Task<nlohmann::json> getData(QString path, Query query = {});
// The same for POST `path` with `body` as JSON (no body when null).
QCoro::Task<nlohmann::json> postData(QString path, nlohmann::json body);

// The entries of `data` that are objects, in order; none when `data` is not a list.
std::vector<nlohmann::json> objectEntries(const nlohmann::json &data);

// Those entries as records of `Record::fromJson`.
template<class Record>
std::vector<Record> recordsOf(const nlohmann::json &data) {
    std::vector<Record> records;
    for (const nlohmann::json &entry : objectEntries(data)) records.push_back(Record::fromJson(entry));
    return records;
}

} // namespace panel
