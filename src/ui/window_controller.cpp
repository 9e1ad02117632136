/*
 * Turns mouse, key, timer and worker events into changes of the window's state and calls to its
 * host and workers. Clicks go through hit testing to a sign-in action or a page action, and paint
 * draws from the same state. Workers leave results in shared records, each with its own mutex, and
 * on_tick and on_refresh collect from them. Generation counters in those records tell results for
 * an earlier account, region or form from current ones. Sign-out and session expiry both stop the
 * connection before they clear the token and the account's records.
 */
#include "ui/window_controller.hpp"

#include <algorithm>

#include "net/ipv4.hpp"
#include "ui/other_account_notice.hpp"
#include "ui/pages/pages.hpp"
#include "ui/sign_in_screen.hpp"

namespace velkar::ui {
namespace {

constexpr std::string_view kReadyToConnect = "พร้อมเชื่อมต่อลดปิง กดปุ่มสีแดงก่อนเข้าเกม ROB RUN";
constexpr std::string_view kNoCredit = "เครดิตชั่วโมงเป็น 0 ชม. เติมแพ็ก PromptPay เพื่อเริ่มเชื่อมต่อลดปิง";
constexpr std::string_view kRegisteredWithoutTrial =
    "สมัครสมาชิกสำเร็จ! โควต้าทดลองฟรีวันนี้ครบแล้ว เลือกแพ็ก PromptPay ด้านบนเพื่อเริ่มใช้งาน";

// Empty both when the profile lacks the region and when its probe address does not parse, so
// callers handle the two alike.
std::optional<std::uint32_t> region_probe(const GameProfile& profile, const std::string& region) {
  auto found = profile.regions.find(region);
  if (found == profile.regions.end()) return std::nullopt;
  return parse_ipv4(found->second.probe_ip);
}

SignInMode mode_of_tab(SignInAction tab) {
  if (tab == SignInAction::ModeRegister) return SignInMode::Register;
  if (tab == SignInAction::ModeRedeem) return SignInMode::Redeem;
  return SignInMode::SignIn;
}

}  // namespace

// An unknown preferred region falls back to "eu". A known one whose probe address does not parse
// goes straight to kFallbackPingTarget, without trying "eu".
std::uint32_t initial_ping_target(const GameProfile& profile, const ClientConfig& config) {
  const std::string region = profile.regions.contains(config.preferred_region) ? config.preferred_region : "eu";
  return region_probe(profile, region).value_or(kFallbackPingTarget);
}

WindowController::WindowController(WindowState& state, WindowHost& host, WindowWorkers workers)
    : state_(state), host_(host), workers_(std::move(workers)) {}

void WindowController::start() {
  if (state_.other_account) {
    // Nothing to sign in to or connect from here: no fields, no workers.
    for (EditId id : {EditId::UserName, EditId::Secret, EditId::Invite, EditId::BackendUrl}) host_.show_edit(id, false);
    return;
  }
  // An empty saved name leaves the field untouched.
  if (!state_.config.saved_username.empty()) host_.set_edit_text(EditId::UserName, state_.config.saved_username);
  host_.set_edit_text(EditId::BackendUrl, state_.config.api_base_url);
  apply_control_visibility(state_, host_);
  // A window that starts signed in goes straight to its account refresh; the health check is
  // started only for the sign-in screen.
  if (state_.signed_in) {
    start_account_refresh();
    if (state_.test_options.pack_to_order) {
      // The page is set first so that the order, or the error order_pack may write, shows up where
      // the user is looking.
      state_.page = Page::Topup;
      order_pack(*state_.test_options.pack_to_order);
    }
  } else {
    if (workers_.health_check) workers_.health_check(state_);
    focus(EditId::UserName);
  }
}

void WindowController::on_mouse_move(LogicalPoint p) {
  const LogicalPoint before = state_.mouse;
  // The old position is kept for the comparisons below: a region the pointer has just left needs a
  // repaint as much as one it has entered.
  state_.mouse = p;
  const PointerTargets targets = pointer_targets();
  const bool hot = targets.clickable(p);
  const bool changed = hot != state_.hot;
  state_.hot = hot;
  host_.set_hand_cursor(hot);
  // Comparing addresses is enough, since both lookups run on the same list with no paint between
  // them.
  const bool tip_changed = text_fit_.cut_at(p) != text_fit_.cut_at(before);
  // Moves over plain background cause no repaint; otherwise each mouse message would redraw the
  // window.
  if (changed || tip_changed || targets.hover_look(p) || targets.hover_look(before)) host_.invalidate();
}

void WindowController::on_click(LogicalPoint p) {
  // The caption boxes are tested before the state, so closing and minimising work on each screen,
  // the other-account notice included.
  if (kCloseBox.contains(p)) {
    host_.close();
  } else if (kMinimiseBox.contains(p)) {
    host_.minimise();
  } else if (state_.other_account) {
    host_.start_drag();
  } else if (state_.signed_in) {
    page_click(p);
  } else {
    sign_in_click(p);
  }
  // One repaint covers whatever the click changed, so the handlers below need not ask for their
  // own.
  host_.invalidate();
}

void WindowController::sign_in_click(LogicalPoint p) {
  const auto regions = sign_in_regions(state_);
  const auto action = hit<SignInAction>(regions, p);
  if (!action) {
    // Dragging is tried only after no region was hit, so a control lying inside a drag area still
    // gets its click.
    if (sign_in_drag_spot(p)) host_.start_drag();
    return;
  }
  switch (*action) {
    case SignInAction::ModeSignIn:
    case SignInAction::ModeRegister:
    case SignInAction::ModeRedeem:
      set_sign_in_mode(state_, host_, mode_of_tab(*action));
      focus(EditId::UserName);
      break;
    case SignInAction::FocusUserName:
      focus(EditId::UserName);
      break;
    case SignInAction::FocusSecret:
      focus(EditId::Secret);
      break;
    case SignInAction::FocusInvite:
      focus(EditId::Invite);
      break;
    case SignInAction::FocusBackendUrl:
      focus(EditId::BackendUrl);
      break;
    case SignInAction::ToggleRememberMe:
      // Changed in memory only at this point; take_sign_in_outcome saves the whole config once a
      // sign-in succeeds.
      state_.config.remember_me = !state_.config.remember_me;
      break;
    case SignInAction::FillDemoAccount:
      // Without a demo account the click leaves both fields as they are.
      if (state_.demo_account) {
        host_.set_edit_text(EditId::UserName, state_.demo_account->user_name);
        host_.set_edit_text(EditId::Secret, state_.demo_account->password);
      }
      break;
    case SignInAction::Submit:
      submit_sign_in(state_, host_, form_deps());
      break;
    case SignInAction::OpenPortal:
      // The field is taken over first because the next line opens the address held in the config.
      take_backend_url(state_, host_);
      host_.open_url(state_.config.api_base_url);
      break;
    case SignInAction::ToggleUrlPanel:
      state_.url_panel_shown = !state_.url_panel_shown;
      // Visibility is applied before the focus moves, so the address field is already shown when
      // it receives the focus.
      apply_control_visibility(state_, host_);
      if (state_.url_panel_shown) {
        focus(EditId::BackendUrl);
      } else {
        take_backend_url(state_, host_);
      }
      break;
    case SignInAction::OfflineMode:
      enter_offline_mode();
      break;
  }
}

void WindowController::page_click(LogicalPoint p) {
  // One snapshot serves both the hit test and the action, so a row index still means the row that
  // was hit, even if a worker publishes a new ranking in between.
  const PageView current = view(false);
  const auto regions = signed_in_regions(state_, current);
  if (auto action = hit<PageAction>(regions, p)) {
    perform(*action, current);
  } else if (signed_in_drag_spot(p)) {
    host_.start_drag();
  }
}

void WindowController::perform(PageAction action, const PageView& current) {
  switch (action.kind) {
    case PageActionKind::ShowPage:
      state_.page = static_cast<Page>(action.index);
      break;
    case PageActionKind::SignOut:
      sign_out();
      break;
    case PageActionKind::SelectRegionEu:
      select_region("eu");
      break;
    case PageActionKind::SelectRegionUs:
      select_region("us");
      break;
    case PageActionKind::ToggleConnection:
      toggle_connection();
      break;
    case PageActionKind::RefreshNodes:
      refresh_nodes();
      break;
    case PageActionKind::SelectAutoNode:
      select_node("auto");
      break;
    case PageActionKind::SelectNodeRow: {
      const auto rows = shown_node_rows(current, state_.selected_region);
      // The index comes from the hit region and is checked against the rows of the same snapshot.
      // A negative one is refused before the cast, which would turn it into a huge number.
      if (action.index >= 0 && static_cast<std::size_t>(action.index) < rows.size()) select_node(rows[action.index]->node.id);
      break;
    }
    case PageActionKind::RefreshAccount:
      start_account_refresh();
      break;
    case PageActionKind::OpenPortal:
      host_.open_url(state_.config.api_base_url);
      break;
    case PageActionKind::OrderPack:
      if (action.index >= 0 && static_cast<std::size_t>(action.index) < kPackIds.size()) order_pack(kPackIds[action.index]);
      break;
    case PageActionKind::CheckBalance:
      check_balance();
      break;
    // Drops the shown order and its texts so that another pack can be picked. The busy flag is
    // left to the request that owns it.
    case PageActionKind::ChangePack: {
      std::lock_guard lock(state_.shared.topup->mutex);
      state_.shared.topup->order.reset();
      state_.shared.topup->error.clear();
      state_.shared.topup->notice.clear();
      break;
    }
    case PageActionKind::ToggleFilter:
      state_.config.enforce_l4_filter = !state_.config.enforce_l4_filter;
      save_settings();
      break;
    case PageActionKind::ToggleRememberMe:
      state_.config.remember_me = !state_.config.remember_me;
      save_settings();
      break;
    case PageActionKind::RelaunchElevated:
      // Saved before the new process starts, so that it can read the current settings. This window
      // closes only if the relaunch succeeded and otherwise stays usable.
      save_settings();
      if (host_.relaunch_elevated()) host_.close();
      break;
  }
}

// Keys count only on the sign-in form. Enter submits; any other key moves the focus from user name
// to secret, then to the invite field while registering, and back to user name.
void WindowController::on_key(Key key) {
  if (state_.signed_in || state_.other_account) return;
  if (key == Key::Enter) {
    submit_sign_in(state_, host_, form_deps());
    host_.invalidate();
    return;
  }
  const bool registering = state_.sign_in_mode == SignInMode::Register;
  if (state_.focused_edit == EditId::UserName) {
    focus(EditId::Secret);
  } else if (state_.focused_edit == EditId::Secret && registering) {
    focus(EditId::Invite);
  } else {
    focus(EditId::UserName);
  }
}

// Records a focus change reported from outside, including the loss of focus, so that on_key
// continues from the field the user is really in.
void WindowController::on_focus_changed(std::optional<EditId> focused) {
  state_.focused_edit = focused;
  host_.invalidate();
}

void WindowController::on_tick() {
  ++state_.tick;
  // The connection is reaped before worker results are taken, so an expired session or a new
  // sign-in is handled with the connection state up to date.
  reap_connection();
  refresh_from_workers();
  host_.invalidate();
}

// The same collection as on_tick, but run when a worker posts, so a result need not wait for the
// next tick. The tick count stays as it is.
void WindowController::on_refresh() {
  reap_connection();
  refresh_from_workers();
  host_.invalidate();
}

bool WindowController::drags_window(LogicalPoint p) const {
  // Clickable regions win over drag areas, so pressing a button does not move the window.
  if (pointer_targets().clickable(p)) return false;
  if (state_.other_account) return true;
  return state_.signed_in ? signed_in_drag_spot(p) : sign_in_drag_spot(p);
}

void WindowController::tear_down() {
  // The flag is raised before the stop, so workers that look at it can already wind down while the
  // connection closes.
  state_.shared.shutdown->store(true);
  stop_connection();
  // Routes come back and the billed session ends before the window is gone.
  if (workers_.connection_jobs) workers_.connection_jobs->wait_all();
}

// Like tear_down, but waits no longer than the limit. False means that connection jobs were still
// running when it ran out; with no job queue there is nothing to wait for and the answer is true.
bool WindowController::end_session(std::chrono::milliseconds limit) {
  state_.shared.shutdown->store(true);
  stop_connection();
  return !workers_.connection_jobs || workers_.connection_jobs->wait_all_for(limit);
}

void WindowController::refresh_from_workers() {
  bool expired = false;
  {
    std::lock_guard lock(state_.shared.account->mutex);
    // Read and cleared in one step under the lock, so one expiry is acted on once. A flag found
    // while signed out is dropped.
    expired = std::exchange(state_.shared.account->session_expired, false);
  }
  // Expiry goes first and ends this round; a sign-in outcome, if there is one, stays in its record
  // for the next call.
  if (expired && state_.signed_in) return expire_session();
  std::optional<SignInOutcome> outcome;
  {
    std::lock_guard lock(state_.shared.auth->mutex);
    // Moved out under the lock and handled after its release, because take_sign_in_outcome locks
    // other records and saves settings.
    outcome = std::exchange(state_.shared.auth->outcome, std::nullopt);
  }
  if (outcome) take_sign_in_outcome(std::move(*outcome));
}

// Leaves the account without a logout request, unlike sign_out, and puts a message on the sign-in
// form to say why it came back.
void WindowController::expire_session() {
  // Comes before the token is cleared, since ending the tunnel's session still needs it.
  stop_connection();
  state_.config.auth_token.clear();
  save_settings();
  clear_account_records();
  {
    std::lock_guard lock(state_.shared.auth->mutex);
    state_.shared.auth->message = std::string(kSessionExpiredMessage);
  }
  state_.signed_in = false;
  state_.sign_in_mode = SignInMode::SignIn;
  apply_control_visibility(state_, host_);
}

void WindowController::sign_out() {
  // The callback sets the final status text itself, so the signed-out message replaces whatever
  // the stopped tunnel would show, and the old balance and route count go with it.
  stop_connection([](TunnelStatus& status) {
    status.state = ConnectionState::Disconnected;
    status.balance_secs.reset();
    status.route_count = 0;
    status.message = std::string(kSignedOutMessage);
  });
  if (!state_.config.auth_token.empty() && workers_.logout) {
    // Queued behind the stop: the tunnel still needs the token to end its session.
    post_connection_job([logout = workers_.logout, url = state_.config.api_base_url,
                         token = state_.config.auth_token] { logout(url, token); });
  }
  // The queued logout holds its own copies of address and token, so clearing the config here does
  // not take them away, even if the job has yet to run.
  state_.config.auth_token.clear();
  save_settings();
  clear_account_records();
  state_.signed_in = false;
  state_.sign_in_mode = SignInMode::SignIn;
  // Password and invite code are wiped from the form; the user name may stay for the next sign-in.
  host_.set_edit_text(EditId::Secret, "");
  host_.set_edit_text(EditId::Invite, "");
  apply_control_visibility(state_, host_);
}

// What the next account must never see of this one: its names, its order and
// the texts about it. Results still on their way belong to the old generation.
void WindowController::clear_account_records() {
  {
    std::lock_guard lock(state_.shared.account->mutex);
    AccountView& account = *state_.shared.account;
    account.signed_in = false;
    account.local_mode = false;
    account.user_name.clear();
    account.display_name.clear();
    // From here on a refresh stamped for the old account no longer matches, so publish_ranking
    // discards its ranking.
    ++account.account_generation;
  }
  std::lock_guard lock(state_.shared.topup->mutex);
  state_.shared.topup->order.reset();
  state_.shared.topup->error.clear();
  state_.shared.topup->notice.clear();
  // Has to be lowered here: with the generation raised below, the order worker's record_result
  // returns before it touches the flag, and the next account could not order.
  state_.shared.topup->busy = false;
  ++state_.shared.topup->account_generation;
}

void WindowController::take_sign_in_outcome(SignInOutcome outcome) {
  state_.config.auth_token = outcome.token;
  state_.config.saved_username = outcome.user_name;
  state_.config.saved_display_name = outcome.display_name;
  // The token and both names are in the config by now, so a single save covers them.
  save_settings();
  // A balance of 0 seconds counts as no credit, 1 second as credit.
  const bool has_credit = outcome.balance_secs >= 1;
  {
    std::lock_guard lock(state_.shared.tunnel_status->mutex);
    state_.shared.tunnel_status->balance_secs = outcome.balance_secs;
    state_.shared.tunnel_status->message = std::string(has_credit ? kReadyToConnect : kNoCredit);
  }
  {
    std::lock_guard lock(state_.shared.account->mutex);
    AccountView& account = *state_.shared.account;
    account.signed_in = true;
    account.user_name = outcome.user_name;
    account.display_name = outcome.display_name;
    // Raised before the refresh at the end is started, so that one gets the new generation while
    // any refresh still running from before goes stale.
    ++account.account_generation;
  }
  state_.signed_in = true;
  state_.page = Page::Dashboard;
  // Only a fresh registration without credit is led to the packs, with a notice that explains it.
  // An existing account with no credit lands on the dashboard and sees kNoCredit as its status.
  if (!has_credit && outcome.registration) {
    state_.page = Page::Topup;
    std::lock_guard lock(state_.shared.topup->mutex);
    state_.shared.topup->order.reset();
    state_.shared.topup->error.clear();
    state_.shared.topup->notice = std::string(kRegisteredWithoutTrial);
  }
  apply_control_visibility(state_, host_);
  // Last, because the refresh relies on the token in the config and on the generation raised
  // above.
  start_account_refresh();
}

void WindowController::start_account_refresh(std::function<void()> on_success) {
  // Checked before the flag is raised: without a backend or a worker nobody would lower loading
  // again.
  if (!is_backend_configured(state_.config) || !workers_.account_refresh) return;
  {
    std::lock_guard lock(state_.shared.account->mutex);
    // Raised in a scope of its own, so the mutex is free again when the worker's starter needs the
    // view.
    state_.shared.account->loading = true;
  }
  workers_.account_refresh(state_, std::move(on_success));
}

// The notice says the balance is fresh, so it waits for a refresh that worked,
// and only for the account it was asked for.
void WindowController::check_balance() {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(state_.shared.topup->mutex);
    generation = state_.shared.topup->account_generation;
  }
  // The callback holds the shared record and the generation rather than the controller, since it
  // runs later and possibly after a sign-out. If the account has changed by then, the generations
  // differ and no notice is written.
  start_account_refresh([topup = state_.shared.topup, generation] {
    std::lock_guard lock(topup->mutex);
    if (topup->account_generation == generation) topup->notice = std::string(kCheckBalanceNotice);
  });
}

void WindowController::order_pack(std::string_view pack_id) {
  {
    // The block ends before the order is started because begin_topup_order locks the same mutex,
    // and locking it twice on one thread would deadlock.
    std::lock_guard lock(state_.shared.topup->mutex);
    // A second click during a running order does nothing and leaves the shown texts alone.
    if (state_.shared.topup->busy) return;
    if (!is_backend_configured(state_.config)) {
      state_.shared.topup->error = std::string(kSignInForOrderError);
      return;
    }
  }
  if (workers_.topup_order) workers_.topup_order(state_, std::string(pack_id));
}

void WindowController::refresh_nodes() {
  {
    std::lock_guard lock(state_.shared.account->mutex);
    state_.shared.account->loading = true;
  }
  if (workers_.node_refresh) workers_.node_refresh(state_);
}

void WindowController::enter_offline_mode() {
  {
    std::lock_guard lock(state_.shared.account->mutex);
    state_.shared.account->local_mode = true;
    state_.shared.account->display_name = "Local Mode";
  }
  {
    // A sign-in still running must not take over the offline window.
    std::lock_guard lock(state_.shared.auth->mutex);
    ++state_.shared.auth->generation;
    // The reply that would have lowered this flag is now stale and record_result ignores it, so
    // without this line the form would refuse a later sign-in as busy.
    state_.shared.auth->busy = false;
  }
  state_.signed_in = true;
  state_.page = Page::Dashboard;
  apply_control_visibility(state_, host_);
}

void WindowController::select_region(const std::string& code) {
  // A connection that has already ended is cleared away first, so that it does not block the
  // choice. While one still exists the region stays fixed.
  reap_connection();
  if (state_.connection_exists() || !state_.profile.regions.contains(code)) return;
  state_.selected_region = code;
  // A node picked by hand belongs to the old region's choice, so the selection returns to
  // automatic, in the window and in the saved settings alike.
  state_.selected_node = "auto";
  state_.config.preferred_region = code;
  state_.config.preferred_node = "auto";
  save_settings();
  // If the region has no usable probe address, the ping target stays at its previous value.
  if (auto probe = region_probe(state_.profile, code)) {
    std::lock_guard lock(state_.shared.ping_target->mutex);
    state_.shared.ping_target->address = *probe;
  }
  {
    std::lock_guard lock(state_.shared.account->mutex);
    // Raised before the worker starts: a refresh still probing for the old region then fails its
    // stamp check, and the new one takes its stamp after the change.
    ++state_.shared.account->region_generation;
    state_.shared.account->loading = true;
  }
  if (workers_.node_refresh) workers_.node_refresh(state_);
}

// Takes a node id or "auto". As with the region, the choice is refused while a connection exists.
void WindowController::select_node(const std::string& id) {
  reap_connection();
  if (state_.connection_exists()) return;
  state_.selected_node = id;
  state_.config.preferred_node = id;
  save_settings();
}

void WindowController::paint(Canvas& canvas) {
  if (state_.other_account) return paint_other_account_notice(canvas, state_);
  // Comes before any page is drawn, since the pages add to the list of cut texts that this call
  // empties.
  text_fit_.begin_paint(state_.dpi);
  if (state_.signed_in) {
    // Only the settings page shows the working set: no other paint reads it.
    paint_signed_in(canvas, state_, view(state_.page == Page::Settings), &text_fit_);
  } else {
    paint_sign_in_screen(canvas, state_, host_, sign_in_view(state_, workers_.now()), &text_fit_);
  }
  // Drawn last, so that it lies on top of the page and finds the texts this same paint has cut.
  paint_text_tip(canvas, state_.dpi, state_.mouse, text_fit_);
}

PageView WindowController::view(bool with_working_set) const {
  // Without the request, or without a worker to measure it, the working set is given as 0.
  return page_view(state_, with_working_set && workers_.working_set_mib ? workers_.working_set_mib() : 0.0f);
}

bool WindowController::PointerTargets::clickable(LogicalPoint p) const {
  return std::ranges::any_of(clickable_rects, [p](const HitRect& r) { return r.contains(p); });
}

bool WindowController::PointerTargets::hover_look(LogicalPoint p) const {
  return std::ranges::any_of(hover_rects, [p](const HitRect& r) { return r.contains(p); });
}

// Built once per event: a signed-in page's regions need a copy of the shared
// records, one lock each.
WindowController::PointerTargets WindowController::pointer_targets() const {
  PointerTargets targets;
  // The caption boxes are clickable on each screen, so they go in before the state is looked at.
  targets.clickable_rects = {kCloseBox, kMinimiseBox};
  if (state_.other_account) {
    // Nothing but the caption boxes.
  } else if (state_.signed_in) {
    for (const auto& region : signed_in_regions(state_, view(false))) targets.clickable_rects.push_back(region.rect);
  } else {
    for (const auto& region : sign_in_regions(state_)) targets.clickable_rects.push_back(region.rect);
  }
  // The caption boxes, the submit button and every region of a signed-in page
  // look different under the pointer.
  if (state_.signed_in && !state_.other_account) {
    // Copied after the page's regions were added, so both lists are the same on a signed-in page.
    targets.hover_rects = targets.clickable_rects;
  } else {
    targets.hover_rects = {kCloseBox, kMinimiseBox};
    if (!state_.other_account) targets.hover_rects.push_back(kSubmitButton);
  }
  return targets;
}

void WindowController::focus(EditId id) {
  host_.focus_edit(id);
  // Recorded at once, so on_key knows the field without waiting for the host to report the change.
  state_.focused_edit = id;
}

void WindowController::save_settings() {
  // A settings file that cannot be written costs the next start its memory of
  // this change, nothing more; the window carries on.
  if (workers_.save_settings) (void)workers_.save_settings(state_.config);
}

// The sign-in callback captures this, so the returned value must not outlive the controller; the
// callers here pass it straight to submit_sign_in or a like call.
SignInFormDeps WindowController::form_deps() const {
  return {[this](SignInRequest request) { workers_.sign_in(std::move(request), state_); }, workers_.now};
}

}  // namespace velkar::ui
