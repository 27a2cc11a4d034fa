#pragma once
// Telling a book's table of contents and index from its text: chunks of those pages name
// every chapter and topic of the book, so they match nearly any query without teaching
// anything, and retrieval passes over them (chunk_rows.h).
//
// The text is a chunk as stored, on one line: the loaders join a page's lines with spaces.
// A list page is one whose text is mostly entries, each a short label followed by its
// page reference: a dot leader and a page ("Arrays . . . . . 20", "概述 ……… 1"), a comma
// and pages ("abline, 45, 67", "页眉, 72"), or a page right before the next outline number
// ("第一章 基本概念 1 1.1 概述"); runs of page numbers that continue an entry of the
// chunk before count too. Prose, code listings (numbers inside brackets, numbered lines),
// tables of numbers and reference lists stay ordinary text.
#include <optional>
#include <string_view>

namespace tessaro::retrieval {

enum class ListPage { contents, index };

// The kind of list page `text` is, or nothing for ordinary text. An index is told from a
// table of contents by its entries: several pages to an entry, comma-separated pages, or
// pages that do not follow reading order. Bytes that are no UTF-8 count as characters.
std::optional<ListPage> list_page_kind(std::string_view text);

// "contents" or "index", as the kind is stored.
std::string_view list_page_name(ListPage kind);

}  // namespace tessaro::retrieval
