// The command client: one wrapper per command the screens use, and the two
// functions that read a refusal.
import { invokeCommand, listenEvent } from './bridge.js';

const nothing = () => undefined;

export function makeDuvireApi(invoke = invokeCommand, listen = listenEvent) {
  const call = (name, args) => invoke(name, args ?? {});
  return {
    configGet: () => call('duvire_config_get'),
    configSet: (patch) => call('duvire_config_set', { patch }),
    passwordSet: (current, next) => call('duvire_password_set', { current, new: next }).then(nothing),
    seatGet: () => call('duvire_seat_get'),
    seatSet: (seat) => call('duvire_seat_set', { seat }).then(nothing),
    mirelAvailable: () => call('mirel_available'),
    async installLocalModel(model, onPercent) {
      const stop = await listen('local-model://progress', (event) => {
        if (event && event.model === model && typeof event.total === 'number' && event.total > 0 && typeof event.done === 'number') {
          onPercent?.(Math.floor((100 * event.done) / event.total));
        }
      });
      try {
        await call('install_local_model', { model });
      } finally {
        stop();
      }
    },
    decideTest: (config) => call('decide_test', { config: config ?? null }),
    monitorStart: () => call('monitor_start').then(nothing),
    monitorStop: () => call('monitor_stop').then(nothing),
    monitorStatus: () => call('monitor_status'),
    aiStatsReset: () => call('ai_stats_reset').then(nothing),
    judgeLog: (since = 0, limit = 200) => call('judge_log', { since, limit }),
    judgeLogClear: () => call('judge_log_clear').then(nothing),
    monitorPause: (minutes) => call('monitor_pause', minutes === undefined ? {} : { minutes }).then(nothing),
    monitorResume: () => call('monitor_resume').then(nothing),
    requestSensingPermissions: () => call('sensing_request_permissions'),
    sensingPermissions: () => call('sensing_permissions'),
    monitorPreviewSet: (enabled) => call('monitor_preview_set', { enabled }).then(nothing),
    monitorCurrentFrame: () => call('monitor_current_frame'),
    watchdogStatus: () => call('watchdog_status'),
    watchdogInstall: () => call('watchdog_install'),
    watchdogUninstall: () => call('watchdog_uninstall').then(nothing),
    uninstall: () => call('duvire_uninstall'),
    lockdownStatus: () => call('lockdown_status'),
    lockdownApply: (password) => call('lockdown_apply', { password }).then(nothing),
    lockdownOff: (password) => call('lockdown_off', { password }).then(nothing),
    accessStatus: () => call('access_status'),
    // `action`: what the unlock is for, "session" when absent (see access/useAccessGate.jsx).
    accessUnlock: (method, secret, action) =>
      call('access_unlock', action ? { method, secret: secret ?? null, action } : { method, secret: secret ?? null }),
    accessLock: () => call('access_lock'),
    accessRequestDelay: () => call('access_request_delay'),
    accessCancelDelay: () => call('access_cancel_delay'),
    accessSettingsSet: (settings) => call('access_settings_set', { settings }),
    accessSentenceSet: (sentence) => call('access_sentence_set', { sentence }),
    cloudStatus: () => call('cloud_status'),
    cloudSyncNow: () => call('cloud_sync_now'),
    enforcementTest: (rung) => call('enforcement_test', { rung, reason: null }).then(nothing),
    enforcementRelease: () => call('enforcement_release').then(nothing),
    // Outside the table: the engine and record commands.
    engineState: () => call('engine_state'),
    engineCreate: (pact) => call('engine_create', { pact }),
    engineExportLedger: () => call('engine_export_ledger'),
    engineProcessSignal: (signal) => call('engine_process_signal', { signal }),
    engineFlush: () => call('engine_flush'),
    engineVerifyLedger: () => call('engine_verify_ledger'),
    appPlatform: () => call('app_platform'),
  };
}

export const duvireApi = makeDuvireApi();

function messageOf(error) {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  return '';
}

/** "locked", "managed", or undefined for any other refusal. */
export function refusalKind(error) {
  const message = messageOf(error);
  if (message.startsWith('locked:')) return 'locked';
  if (message.startsWith('managed:')) return 'managed';
  return undefined;
}

/** The refusal's sentence without its "locked:" or "managed:" word. */
export function errorText(error) {
  const message = error instanceof Error ? error.message : String(error ?? '');
  return message.replace(/^(locked|managed):\s*/, '');
}
