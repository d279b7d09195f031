#pragma once
// What the share-link and subscription targets ask of node records read from outside:
// the configuration document built from them is JSON that the core's check accepts, or
// the builder refuses the nodes cleanly (no node the core could use).

#include <nlohmann/json.hpp>

namespace fuzz {

// Creates the Qt application object the readers need, once.
void initApplication(int *argc, char ***argv);

// Builds the document for `nodes` (node records) and checks it; fails the run when the
// document is not JSON or the check refuses it.
void expectAcceptedDocument(const nlohmann::ordered_json &nodes);

}  // namespace fuzz
