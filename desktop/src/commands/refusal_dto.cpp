#include "desktop/src/commands/refusal_dto.h"

#include <nlohmann/json.hpp>

namespace commands {
namespace {

// std::map-backed objects: keys come out in ascending byte order.
using Json = nlohmann::json;

Json excerpt_json(const ExcerptDto& e) { return Json{{"before", e.before}, {"mid", e.mid}, {"after", e.after}}; }

template <typename T, typename F>
Json or_null(const std::optional<T>& value, F&& f) {
  return value ? f(*value) : Json(nullptr);
}

Json survivor_json(const SurvivorDto& s) {
  Json j = Json::object();
  j["text"] = s.text;
  j["label"] = s.label;
  j["kind"] = s.kind;
  j["places"] = s.places;
  j["paras"] = s.paras;
  j["inside"] = s.inside;
  j["context"] = or_null(s.context, [](const SurvivorContextDto& c) {
    return Json{{"before", c.before}, {"hit", c.hit}, {"after", c.after}};
  });
  j["at"] = or_null(s.at, [](const SurvivorAtDto& a) {
    return Json{{"para", a.para}, {"part", a.part}, {"charStart", a.char_start}, {"charEnd", a.char_end}};
  });
  return j;
}

Json conflict_json(const ConflictDto& c) {
  Json places = Json::array();
  for (const ConflictPlaceDto& p : c.places) {
    places.push_back(Json{{"para", p.para},
                          {"part", p.part},
                          {"before", p.before},
                          {"holderBefore", p.holder_before},
                          {"hit", p.hit},
                          {"holderAfter", p.holder_after},
                          {"after", p.after},
                          {"charStart", p.char_start},
                          {"charEnd", p.char_end}});
  }
  Json j = Json::object();
  j["text"] = c.text;
  j["label"] = c.label;
  j["holder"] = c.holder;
  j["source"] = c.source;
  j["places"] = std::move(places);
  j["replaced"] = or_null(c.replaced, [](const ConflictReplacedDto& r) {
    return Json{{"para", r.para},
                {"part", r.part},
                {"charStart", r.char_start},
                {"charEnd", r.char_end},
                {"line", excerpt_json(r.line)},
                {"written", excerpt_json(r.written)}};
  });
  j["replacedPlaces"] = c.replaced_places;
  j["listReaches"] = c.list_reaches;
  j["insideReplaced"] = or_null(c.inside_replaced, excerpt_json);
  j["wholeReplaced"] = or_null(c.whole_replaced, excerpt_json);
  j["left"] = or_null(c.left, excerpt_json);
  return j;
}

ExcerptDto excerpt_dto(pipeline::Excerpt e) { return {std::move(e.before), std::move(e.mid), std::move(e.after)}; }

SurvivorDto survivor_dto(pipeline::Survivor s) {
  SurvivorDto d;
  d.text = std::move(s.text);
  d.label = std::move(s.label);
  d.kind = std::string(survivor_kind_code(static_cast<std::uint8_t>(s.kind)));
  d.places = s.places;
  d.paras = std::move(s.paras);
  d.inside = std::move(s.inside);
  if (s.context)
    d.context = SurvivorContextDto{std::move(s.context->before), std::move(s.context->hit),
                                   std::move(s.context->after)};
  if (s.at) d.at = SurvivorAtDto{s.at->para, std::move(s.at->part), s.at->char_start, s.at->char_end};
  return d;
}

ConflictDto conflict_dto(pipeline::Conflict c) {
  ConflictDto d;
  d.text = std::move(c.text);
  d.label = std::move(c.label);
  d.holder = std::move(c.holder);
  d.source = std::string(conflict_source_code(static_cast<std::uint8_t>(c.source)));
  for (pipeline::ConflictPlace& p : c.places) {
    d.places.push_back(ConflictPlaceDto{p.para, std::move(p.part), std::move(p.before), std::move(p.holder_before),
                                        std::move(p.hit), std::move(p.holder_after), std::move(p.after),
                                        p.char_start, p.char_end});
  }
  if (c.replaced) {
    pipeline::ConflictReplaced& r = *c.replaced;
    d.replaced = ConflictReplacedDto{r.para, std::move(r.part), r.char_start, r.char_end,
                                     excerpt_dto(std::move(r.line)), excerpt_dto(std::move(r.written))};
  }
  d.replaced_places = c.replaced_places;
  d.list_reaches = c.list_reaches;
  if (c.inside_replaced) d.inside_replaced = excerpt_dto(std::move(*c.inside_replaced));
  if (c.whole_replaced) d.whole_replaced = excerpt_dto(std::move(*c.whole_replaced));
  if (c.left) d.left = excerpt_dto(std::move(*c.left));
  return d;
}

}  // namespace

std::string_view survivor_kind_code(std::uint8_t kind) {
  static constexpr std::string_view CODES[] = {"kept", "common", "placeholder", "undetected", "outside"};
  return kind < std::size(CODES) ? CODES[kind] : "undetected";
}

std::string_view conflict_source_code(std::uint8_t source) {
  static constexpr std::string_view CODES[] = {"matter", "global", "unticked", "listed"};
  return source < std::size(CODES) ? CODES[source] : "listed";
}

std::string ProcessFailure::to_json() const {
  Json j = Json::object();
  j["message"] = message;
  if (refusal) {
    Json survivors = Json::array();
    for (const SurvivorDto& s : refusal->survivors) survivors.push_back(survivor_json(s));
    Json conflicts = Json::array();
    for (const ConflictDto& c : refusal->conflicts) conflicts.push_back(conflict_json(c));
    j["refusal"] = Json{{"summary", refusal->summary}, {"survivors", std::move(survivors)},
                        {"conflicts", std::move(conflicts)}};
  } else {
    j["refusal"] = nullptr;
  }
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

ProcessFailure process_failure(pipeline::ProcessError error) {
  if (auto* text = std::get_if<std::string>(&error)) return ProcessFailure(std::move(*text));
  auto& refusal = std::get<pipeline::Refusal>(error);
  ProcessFailure f(std::move(refusal.message));
  RefusalDto r;
  r.summary = std::move(refusal.summary);
  for (pipeline::Survivor& s : refusal.survivors) r.survivors.push_back(survivor_dto(std::move(s)));
  for (pipeline::Conflict& c : refusal.conflicts) r.conflicts.push_back(conflict_dto(std::move(c)));
  f.refusal = std::move(r);
  return f;
}

}  // namespace commands
