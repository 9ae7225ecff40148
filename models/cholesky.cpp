#include "models/cholesky.h"

#include <linalg.h>

#include <algorithm>
#include <csetjmp>
#include <vector>

#include "models/parallel.h"

namespace {

// ALGLIB's tile sizes (matrixtilesizea, matrixtilesizeb): its recursions
// split a dimension into whole tiles of these.
constexpr int kTileA = 32;
constexpr int kTileB = 64;

// The library's tiledsplit: the first part takes the upper half of the
// tiles, the second the rest.
void tiled_split(int size, int tile, int& first, int& second) {
  const int tiles = (size + tile - 1) / tile;
  first = (tiles + 1) / 2 * tile;
  second = size - first;
}

// One library call of the panel's solve or update; the calls of one stage
// write disjoint blocks of the matrix.
struct leaf {
  enum kind { kSolve, kRankUpdate, kProduct } what;
  int m, n, k;  // dimensions as the library call takes them
  int ia, ja;   // first operand (rows of the panel)
  int ib, jb;   // second operand, transposed (kProduct)
  int ic, jc;   // block written
};

// Rows of the solve X L' = B of m rows: rmatrixrighttrsm splits the rows
// into tiles of kTileB while it has at least two of them.
void solve_leaves(int m, int row, int col, int panel, std::vector<leaf>& out) {
  if (m >= 2 * kTileB) {
    int s1, s2;
    tiled_split(m, kTileB, s1, s2);
    solve_leaves(s1, row, col, panel, out);
    solve_leaves(s2, row + s1, col, panel, out);
    return;
  }
  out.push_back({leaf::kSolve, m, panel, 0, col, col, 0, 0, row, col});
}

// C -= A B' over an m x n block (A at rows ia, B at rows ib, both k columns
// from ja): ablas_rmatrixgemmrec splits the larger of m and n while it is
// at least k and the block is beyond its base case; a split of k adds into
// C and stays inside one call.
void product_leaves(int m, int n, int k, int ia, int ib, int ja, int ic, int jc,
                    std::vector<leaf>& out) {
  const int tile = std::max({m, n, k}) <= kTileB ? kTileA : kTileB;
  const bool base = m <= kTileA && n <= kTileA && k <= kTileA;
  int s1, s2;
  if (!base && m >= n && m >= k) {
    tiled_split(m, tile, s1, s2);
    product_leaves(s2, n, k, ia + s1, ib, ja, ic + s1, jc, out);
    product_leaves(s1, n, k, ia, ib, ja, ic, jc, out);
    return;
  }
  if (!base && n >= m && n >= k) {
    tiled_split(n, tile, s1, s2);
    product_leaves(m, s2, k, ia, ib + s1, ja, ic, jc + s1, out);
    product_leaves(m, s1, k, ia, ib, ja, ic, jc, out);
    return;
  }
  out.push_back({leaf::kProduct, m, n, k, ia, ja, ib, ja, ic, jc});
}

// Lower triangle of C -= A A' over n rows, A of k columns at (ia, ja), C at
// (ic, ic): rmatrixsyrk splits n into two diagonal blocks and the product
// between them while n exceeds both k and its base case.
void rank_update_leaves(int n, int k, int ia, int ja, int ic, std::vector<leaf>& out) {
  if (std::max(n, k) <= kTileA || k >= n) {
    out.push_back({leaf::kRankUpdate, n, 0, k, ia, ja, 0, 0, ic, ic});
    return;
  }
  const int tile = std::max(n, k) <= kTileB ? kTileA : kTileB;
  int s1, s2;
  tiled_split(n, tile, s1, s2);
  rank_update_leaves(s1, k, ia, ja, ic, out);
  rank_update_leaves(s2, k, ia + s1, ja, ic + s1, out);
  product_leaves(s2, s1, k, ia + s1, ia, ja, ic + s1, ic, out);
}

void run_leaf(const leaf& l, alglib::real_2d_array& a) {
  switch (l.what) {
    case leaf::kSolve:
      alglib::rmatrixrighttrsm(l.m, l.n, a, l.ia, l.ja, false, false, 1, a, l.ic, l.jc);
      break;
    case leaf::kRankUpdate:
      alglib::rmatrixsyrk(l.m, l.k, -1.0, a, l.ia, l.ja, 0, 1.0, a, l.ic, l.jc, false);
      break;
    case leaf::kProduct:
      alglib::rmatrixgemm(l.m, l.n, l.k, -1.0, a, l.ia, l.ja, 0, a, l.ib, l.jb, 1, 1.0, a, l.ic,
                          l.jc);
      break;
  }
}

// The library's recursive factorisation of the diagonal block of size nb at
// offs, as its own recursion calls it; tmp is its work vector (2 nb).
bool factor_block(alglib::real_2d_array& a, int offs, int nb, alglib::real_1d_array& tmp) {
  std::jmp_buf jump;
  alglib_impl::ae_state state;
  alglib_impl::ae_state_init(&state);
  if (setjmp(jump)) throw alglib::ap_error(state.error_msg);
  alglib_impl::ae_state_set_break_jump(&state, &jump);
  const bool ok = alglib_impl::spdmatrixcholeskyrec(
      const_cast<alglib_impl::ae_matrix*>(a.c_ptr()), offs, nb, false,
      const_cast<alglib_impl::ae_vector*>(tmp.c_ptr()), &state);
  alglib_impl::ae_state_clear(&state);
  return ok;
}

}  // namespace

bool parallel_cholesky(alglib::real_2d_array& a, int n) {
  if (n < 1) return false;
  alglib::real_1d_array tmp;
  tmp.setlength(2 * kTileB);
  std::vector<leaf> leaves;
  auto run_all = [&]() {
    parallel_for(static_cast<int>(leaves.size()),
                 [&](int i) { run_leaf(leaves[static_cast<std::size_t>(i)], a); });
  };
  // spdmatrixcholeskyrec on a block beyond kTileB: its first kTileB columns
  // (the panel) are factored, the panel below the diagonal block solved,
  // the trailing block updated, then the same on the trailing block.
  int offs = 0;
  while (n - offs > kTileB) {
    if (!factor_block(a, offs, kTileB, tmp)) return false;
    const int rest = n - offs - kTileB;
    leaves.clear();
    solve_leaves(rest, offs + kTileB, offs, kTileB, leaves);
    run_all();
    leaves.clear();
    rank_update_leaves(rest, kTileB, offs + kTileB, offs, offs + kTileB, leaves);
    run_all();
    offs += kTileB;
  }
  return factor_block(a, offs, n - offs, tmp);
}
