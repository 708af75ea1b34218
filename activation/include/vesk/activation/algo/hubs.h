#pragma once
// Structural load over an adjacency: per-node degrees overall and per edge
// category, and HITS hub and authority scores.
#include <cstdint>
#include <span>
#include <vector>

#include "vesk/activation/adjacency.h"

namespace vesk_activation::algo::hubs {

struct DegreeRow {
  std::uint32_t node = 0;
  std::uint32_t category = 0;
  std::uint32_t out_count = 0;
  std::uint32_t in_count = 0;
  bool operator==(const DegreeRow&) const = default;
};

// One category's counts of a node, as DegreeTable::of yields them.
struct CategoryCount {
  vesk_core::EdgeCategoryId category;
  std::uint32_t in_count = 0;
  std::uint32_t out_count = 0;
  bool operator==(const CategoryCount&) const = default;
};

struct DegreeTable {
  std::vector<std::uint32_t> out_degree;
  std::vector<std::uint32_t> in_degree;
  std::vector<DegreeRow> rows;  // by node, then category; only counts above zero

  // The node's rows in ascending category order.
  std::vector<CategoryCount> of(std::uint32_t node) const;
};

struct Hits {
  std::vector<double> hub;
  std::vector<double> authority;
  std::uint32_t rounds = 0;
};

DegreeTable degree_table(const Adjacency& adjacency, const CategorySet& categories);
// `rounds` iterations, no convergence test; all zero without edges.
Hits hits(const Adjacency& adjacency, std::uint32_t rounds);

}  // namespace vesk_activation::algo::hubs
