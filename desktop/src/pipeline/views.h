// Paragraph views: every loaded document as one flat list of paragraphs, whatever its format, and one
// more fact per paragraph (its part, place label, cells, container, pass, ...).
//
// Paragraph order: an Office document's reading order; a text's lines (split at "\n", a "\r" before
// it removed, no empty last line after a final "\n"); a PDF's blocks; a message's own text units, then
// the paragraphs of each loaded attachment in the message's order, recursively. A paragraph's index is
// the same in every view. A view that does not apply to a format answers an empty list, not one
// neutral entry per paragraph. Pure functions; each copies what it returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/src/pipeline/load.h"
#include "engine/src/table_names.h"

namespace pipeline {

// The lines of a text as the paragraphs of a text file: views into it.
std::vector<std::string_view> text_lines(std::string_view text);

// The paragraph texts.
std::vector<std::string> doc_paragraphs(const LoadedDoc& doc);
// The number of paragraphs, without building their texts.
std::size_t doc_paragraph_count(const LoadedDoc& doc);
// The kind of part of each paragraph: an Office paragraph's class ("body", "header", "sheet", "alt",
// ...); "body" for text and PDF; "header", "body" or "html" for a message's units; "attachment" for
// every paragraph of an attachment.
std::vector<std::string_view> paragraph_parts(const LoadedDoc& doc);
// Place labels; empty for text and PDF. An attachment's paragraph: "attach:{name}", then " › " and its
// own label when it has one.
std::vector<std::optional<std::string>> paragraph_labels(const LoadedDoc& doc);
// Sheet cells; an attachment's cells read "attachment {position from 0}!{cell}".
std::vector<std::vector<std::string>> paragraph_cells(const LoadedDoc& doc);
// Office: [part index, container number]; an attachment's paths get its position from 1 in front;
// absent for text, PDF and a message's own units.
std::vector<std::optional<std::vector<std::uint64_t>>> paragraph_containers(const LoadedDoc& doc);
// The same as one number per paragraph, without a list each: 0 where the path is absent, and equal
// numbers exactly where the paths are equal.
std::vector<std::uint64_t> paragraph_container_ids(const LoadedDoc& doc);
// Where each paragraph stands in a table: a worksheet cell by its reference (the sheet a table), a
// Word or slide table cell by its part's table, row and grid column; table 0 for every other
// paragraph. Tables of different attachments have different ids.
std::vector<table_names::CellPlace> paragraph_table_cells(const LoadedDoc& doc);
// Whether each paragraph is an attachment's file name.
std::vector<bool> paragraph_file_names(const LoadedDoc& doc);
// Whether each paragraph is a line of a Markdown text (a file, or an attachment at any depth).
std::vector<bool> paragraph_markdown(const LoadedDoc& doc);
// Whether each paragraph is a line of a JSON text (a file, or an attachment at any depth).
std::vector<bool> paragraph_json(const LoadedDoc& doc);
// Whether each paragraph is a property of a calendar: a line of a message's text/calendar body, or of
// an attached calendar at any depth.
std::vector<bool> paragraph_calendar(const LoadedDoc& doc);
// Whether each paragraph lies in the header row of a sheet table.
std::vector<bool> paragraph_header_rows(const LoadedDoc& doc);
// PDF only (empty otherwise): whether each block was read by OCR.
std::vector<bool> paragraph_ocr(const LoadedDoc& doc);
// PDF only: each block's page number from 1.
std::vector<std::uint64_t> paragraph_pages(const LoadedDoc& doc);
// PDF only: (width, height) of every page in points, in page order.
std::vector<std::pair<float, float>> page_sizes(const LoadedDoc& doc);
// PDF only: the numbers from 1 of the pages read by OCR.
std::vector<std::uint64_t> ocr_pages(const LoadedDoc& doc);
// The entity-model pass of each paragraph: "body" for text and PDF; an Office paragraph's class with
// "sheet" and "slide" read as "body"; "mail:header", "mail:body" or "mail:html" for a message's units;
// "attachment {k}:{pass}" for the paragraphs of the attachment at position k from 1.
std::vector<std::string> paragraph_model_passes(const LoadedDoc& doc);

}  // namespace pipeline
