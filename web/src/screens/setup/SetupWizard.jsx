// The setup wizard at "/setup": whom the device is for, the guidelines, how
// firmly Omba responds and how it is loosened later, the protection level,
// the decision model, a review with the consents, the permissions, and
// Start. Inside the shell it writes at three moments (pairing, the Next of
// "decider", Start); in a plain browser it is a preview that stores nothing.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useDispatch } from 'react-redux';
import { useNavigate } from 'react-router';
import bannerUrl from '../../assets/valley.jpg';
import logoUrl from '../../assets/omba-logo.png';
import { duvireApi } from '../../frame/api.js';
import { isInShell } from '../../frame/bridge.js';
import { armEngine, ensureEngine, pactFromIntention } from '../../frame/engine.js';
import { HOUSEHOLD_ORIGIN, householdClient } from '../../frame/household.js';
import { connectHousehold } from '../../frame/household/connect.js';
import { HouseholdConsent } from '../../frame/household/HouseholdConsent.jsx';
import { PairingCodeField } from '../../frame/household/PairingCodeField.jsx';
import { askPlatform } from '../../frame/platform.js';
import { completeOnboarding, duvireConfigLoaded, setActivePact } from '../../frame/store.js';
import { Button, Card, ErrorText, Field, Hint, Notice, OptionCard, RadioGroup, TextInput } from '../../frame/widgets.jsx';
import { DeciderPicker, OnDeviceModePicker } from '../../editors/decider/DeciderPicker.jsx';
import { FirmnessEditor, GuidelinesEditor } from '../../editors/guidelines/GuidelinesEditor.jsx';
import { Checkbox, StepDots } from '../../panels/controls.jsx';
import { SharingList } from '../../panels/SharingList.jsx';
import { deciderFormFromConfig, deciderPatch, DocumentLinks, householdSharing, isOnDevice, levelLabel, PermissionsPanel, ProtectionLevelPicker } from './hosted.js';
import { SetupDone } from './SetupDone.jsx';
import {
  chooseWho,
  failureText,
  GATE_SENTENCES,
  initialState,
  imagesOnly,
  intentionOf,
  methodAlreadySaved,
  moveTo,
  nextLabel,
  pageText,
  resume,
  reviewed,
  saveSelfManaged,
  startInShell,
  startPreview,
  stepAfter,
  stepBefore,
  stepsFor,
  validate,
} from './wizard.js';

const WHO = [
  { id: 'household', icon: 'M3 11 12 4l9 7v9h-6v-6H9v6H3z', title: 'Omba Cloud · Recommended', line: 'Use a Portal code for yourself, a partner or family. $5 per device per month. On-device checks are also available.' },
  { id: 'local', icon: 'M12 3 4 6v6c0 4.5 3.4 8.3 8 9 4.6-.7 8-4.5 8-9V6zM9 12l2 2 4-4', title: 'Just me · On this device', line: 'Free · Download once for offline checks. No account or key needed.' },
  { id: 'self', icon: 'M12 12a4 4 0 1 0 0-8 4 4 0 0 0 0 8zM4 21a8 8 0 0 1 16 0', title: 'Just me · My API key', line: 'Write custom guidelines. Omba is free. Your AI provider may charge for checks.' },
];

const METHODS = [
  { id: 'wait', title: 'Wait 15 minutes', line: 'Confirm your request after the wait. You can cancel anytime.' },
  { id: 'sentence', title: 'Type a sentence', line: 'One you write now, typed word for word each time.' },
  { id: 'password', title: 'A password someone else keeps', line: 'Ask someone you trust to type it here and keep it.' },
];

const TERMS = 'I’m an invited US adult (18+) and agree to the beta terms and acceptable use policy.';
const MONITORING = 'I consent to ongoing screen capture, AI processing and the controls and sharing I reviewed for this device.';

const Icon = ({ d }) => (
  <svg viewBox="0 0 24 24" className="size-5" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round">
    <path d={d} />
  </svg>
);

function checksParagraph(state) {
  const tail = ' Checks may be wrong and can lock your screen. Keep another device available for recovery.';
  if (isOnDevice(state.decider) && !imagesOnly(state)) {
    return `Omba checks new visible text and search context against your guidelines on this device. A separate local model checks for mature and graphic imagery.${tail}`;
  }
  if (state.who === 'local') return `Screenshots are checked on this device. Written rules and search intent are outside this model’s scope.${tail}`;
  return `Once monitoring starts, AI providers can receive screenshots, visible text, URLs and guidelines.${tail}`;
}

export function SetupWizard({ api: givenApi, client = householdClient, platform: givenPlatform, address = HOUSEHOLD_ORIGIN }) {
  const api = givenApi ?? duvireApi;
  const inShell = givenApi !== undefined || isInShell();
  const [askedPlatform, setAskedPlatform] = useState(inShell ? null : 'web');
  const platform = givenPlatform ?? askedPlatform;
  const dispatch = useDispatch();
  const navigate = useNavigate();
  const [state, setState] = useState(() => initialState(inShell));
  const update = useCallback((change) => setState((s) => ({ ...s, ...(typeof change === 'function' ? change(s) : change) })), []);
  const top = useRef(null);
  const title = useRef(null);
  const errorLine = useRef(null);
  const live = useRef(true);

  // Picking a half-done setup up again (once, inside the shell).
  useEffect(() => {
    live.current = true;
    if (inShell) {
      Promise.resolve()
        .then(() => api.configGet())
        .then(
          (config) => live.current && setState((s) => resume(s, config)),
          () => {},
        );
    }
    return () => {
      live.current = false;
    };
    // The resume read runs once per mount, with the client the wizard opened with.
  }, []);

  useEffect(() => {
    if (givenPlatform || !inShell) return undefined;
    let asking = true;
    askPlatform(api, true).then((word) => asking && setAskedPlatform(word));
    return () => {
      asking = false;
    };
  }, [api, givenPlatform, inShell]);

  useEffect(() => {
    top.current?.scrollIntoView?.({ block: 'start' });
    title.current?.focus({ preventScroll: true });
  }, [state.step]);
  useEffect(() => {
    if (state.error) errorLine.current?.scrollIntoView?.({ block: 'nearest' });
  }, [state.error]);
  useEffect(() => {
    if (state.step === 'who' && state.who === 'local') top.current?.querySelector('[data-testid="setup-on-device"]')?.scrollIntoView?.({ block: 'center' });
  }, [state.step, state.who]);

  const steps = stepsFor(state);
  const index = steps.indexOf(state.step);
  const text = pageText(state.step, state, !inShell);
  const go = (step) => setState((s) => moveTo(s, step, inShell));
  const fail = (error) => live.current && update({ error: failureText(error) });

  const next = async () => {
    const problem = validate(state.step, state, inShell);
    if (problem) {
      update({ error: problem });
      return;
    }
    update({ busy: true, error: null });
    try {
      let target = stepAfter(state);
      if (state.step === 'who' && state.who === 'household') {
        const onDevice = await connectHousehold(
          { code: state.code, name: state.name, connected: state.household !== null, deciderOnDevice: isOnDevice(state.decider) },
          {
            api,
            client,
            address,
            inShell,
            onConnected: (name) => live.current && update({ household: name }),
            // The household's profile may have chosen the decision model during the sync.
            onConfig: (config) => live.current && update({ config, decider: deciderFormFromConfig(config) }),
          },
        );
        target = onDevice ? 'decider' : 'permissions';
      } else if (state.step === 'decider' && inShell) {
        if (state.who === 'household') {
          const config = await api.configSet(deciderPatch(state.decider, state.config));
          if (live.current) update({ config });
        } else {
          const config = await saveSelfManaged(state, api);
          // The secret was sent once; the page keeps no copy.
          if (live.current) update({ config, password: '', sentence: '' });
        }
      }
      if (live.current) go(target);
    } catch (error) {
      fail(error);
    } finally {
      if (live.current) update({ busy: false });
    }
  };

  const start = async () => {
    update({ busy: true, error: null });
    try {
      const actions = { duvireConfigLoaded, setActivePact, completeOnboarding };
      if (inShell) {
        await startInShell(state, api, { dispatch, actions, ensureEngine, armEngine }, (config) => live.current && update({ config }));
      } else {
        await startPreview(state, { dispatch, actions, pactFromIntention });
      }
      if (live.current) go('done');
    } catch (error) {
      fail(error);
    } finally {
      if (live.current) update({ busy: false });
    }
  };

  const onReady = useCallback((ready) => live.current && update({ permissionsReady: ready === true }), [update]);

  const leftSlot = () => {
    if (state.household !== null && state.step !== 'who') return <span className="text-small text-muted">Household setup</span>;
    if (index <= 0) return <span className="text-small text-muted">US adults · 18+</span>;
    return (
      <Button variant="ghost" data-testid="setup-back" disabled={state.busy} onClick={() => go(stepBefore(state))}>
        Back
      </Button>
    );
  };

  return (
    <div ref={top} data-testid="screen-setup" data-step={state.step} className="space-y-4">
      <div className="flex items-center justify-between">
        <span className="flex items-center gap-2">
          <img src={logoUrl} alt="" width="28" height="28" className="size-7 rounded-md" />
          <span className="font-brand text-heading font-semibold">Omba Duvire</span>
        </span>
        {state.who === null ? (
          <span className="text-caption font-semibold uppercase tracking-wide text-muted">Private beta</span>
        ) : state.step !== 'done' ? (
          <StepDots count={steps.length} index={Math.max(0, index)} />
        ) : null}
      </div>
      <Card flush className="overflow-hidden">
        {state.step === 'who' || state.step === 'done' ? <img src={bannerUrl} alt="" className="h-32 w-full object-cover" /> : null}
        <div className="space-y-4 p-5">
          <div>
            {text.eyebrow ? (
              <p className="text-caption font-semibold uppercase tracking-wide text-muted" data-testid="setup-eyebrow">
                {text.eyebrow}
              </p>
            ) : null}
            <h1 ref={title} tabIndex={-1} data-testid="setup-title" className="font-brand text-display text-ink outline-none">
              {text.title}
            </h1>
            {text.subtitle ? (
              <p className="text-body text-muted" data-testid="setup-subtitle">
                {text.subtitle}
              </p>
            ) : null}
          </div>
          <StepBody state={state} update={update} inShell={inShell} api={api} platform={platform} onReady={onReady} />
          {!inShell && state.step === 'who' ? <Hint>Setup preview only. Monitoring requires the installed app.</Hint> : null}
          <div ref={errorLine}>
            {state.error ? (
              <div data-testid="setup-error">
                <ErrorText>{state.error}</ErrorText>
              </div>
            ) : null}
          </div>
          {state.step === 'done' ? (
            <div className="flex justify-end">
              <Button data-testid="setup-go-home" onClick={() => navigate('/monitor')}>
                Go to Home
              </Button>
            </div>
          ) : (
            <div className="flex items-center justify-between gap-3">
              {leftSlot()}
              {state.step === 'permissions' ? (
                <Button data-testid="setup-start" busy={state.busy} disabled={!state.permissionsReady || !reviewed(state, inShell)} onClick={start}>
                  {inShell ? 'Start Omba' : 'Finish preview'}
                </Button>
              ) : (
                <Button data-testid="setup-next" busy={state.busy} onClick={next}>
                  {nextLabel(state.step, state)} →
                </Button>
              )}
            </div>
          )}
        </div>
      </Card>
      {state.step === 'who' ? <DocumentLinks /> : null}
      {state.step === 'permissions' && reviewed(state, inShell) && !state.permissionsReady ? (
        <Hint>Allow each permission marked Needed. Omba checks again automatically when you return.</Hint>
      ) : null}
    </div>
  );
}

function StepBody({ state, update, inShell, api, platform, onReady }) {
  switch (state.step) {
    case 'who':
      return <WhoStep state={state} update={update} inShell={inShell} api={api} platform={platform} />;
    case 'guidelines':
      return <GuidelinesEditor value={state.guidelines} onChange={(guidelines) => update({ guidelines })} />;
    case 'firmness':
      return <FirmnessStep state={state} update={update} />;
    case 'protection':
      return <ProtectionLevelPicker value={state.level} onChange={(level) => update({ level })} platform={platform} />;
    case 'decider':
      return <DeciderPicker value={state.decider} onChange={(decider) => update({ decider })} api={api} native={inShell} setup platform={platform} />;
    case 'permissions':
      return <PermissionsStep state={state} update={update} inShell={inShell} api={api} platform={platform} onReady={onReady} />;
    case 'done':
      return <SetupDone api={api} inShell={inShell} who={state.who} method={state.method} household={state.household} config={state.config} />;
    default:
      return null;
  }
}

function WhoStep({ state, update, inShell, api, platform }) {
  return (
    <div className="space-y-4">
      <RadioGroup label="Who is this for">
        {WHO.map((option) => (
          <OptionCard
            key={option.id}
            data-testid={`setup-who-${option.id}`}
            selected={state.who === option.id}
            icon={<Icon d={option.icon} />}
            title={option.title}
            line={option.line}
            disabled={state.household !== null && option.id !== 'household'}
            onSelect={() => update((s) => chooseWho(s, option.id))}
          />
        ))}
      </RadioGroup>
      {state.who === 'household' ? (
        state.household !== null ? (
          <div data-testid="setup-connected">
            <Notice tone="good">
              Connected to {state.household}. Its profile decides the guidelines, how firm Omba is and the protection level.
            </Notice>
          </div>
        ) : (
          <div className="space-y-3">
            <PairingCodeField code={state.code} onChange={(code) => update({ code, consent: false })} />
            <Field label="Name for this device" hint="Choose a name your household will recognize.">
              <TextInput data-testid="setup-device-name" value={state.name} onChange={(name) => update({ name })} />
            </Field>
          </div>
        )
      ) : null}
      {state.who === 'household' && inShell ? (
        <div className="space-y-2">
          <Checkbox testId="setup-terms" checked={state.terms} onChange={(terms) => update({ terms })}>
            {TERMS}
          </Checkbox>
          <HouseholdConsent checked={state.consent} onChange={(consent) => update({ consent })} />
        </div>
      ) : null}
      {state.who === 'local' ? (
        <div className="space-y-2" data-testid="setup-on-device">
          <h2 className="text-heading font-semibold text-ink">Choose how Omba checks this device</h2>
          <OnDeviceModePicker value={state.decider} api={api} native={inShell} platform={platform} onPick={(decider) => update({ decider })} />
        </div>
      ) : null}
    </div>
  );
}

function FirmnessStep({ state, update }) {
  const saved = methodAlreadySaved(state.method, state.config);
  return (
    <div className="space-y-4">
      <FirmnessEditor value={state.firmness} onChange={(firmness) => update({ firmness })} />
      <div>
        <h2 className="text-heading font-semibold text-ink">How will you change these settings?</h2>
        <Hint>This also applies when you pause or stop Omba.</Hint>
      </div>
      <RadioGroup label="To loosen later">
        {METHODS.map((method) => (
          <OptionCard key={method.id} data-testid={`setup-method-${method.id}`} selected={state.method === method.id} title={method.title} line={method.line} onSelect={() => update({ method: method.id })} />
        ))}
      </RadioGroup>
      {state.method === 'sentence' ? (
        <Field label="Your sentence" hint={saved ? 'Leave blank to keep your saved sentence.' : 'Use at least four words. You’ll need to type them exactly.'}>
          <TextInput data-testid="setup-sentence" placeholder="I am choosing this with a clear head" value={state.sentence} onChange={(sentence) => update({ sentence })} />
        </Field>
      ) : null}
      {state.method === 'password' ? (
        <Field label="Password" hint={saved ? 'Leave blank to keep your saved password.' : 'Omba can’t show it again.'}>
          <TextInput type="password" data-testid="setup-password" autoComplete="new-password" value={state.password} onChange={(password) => update({ password })} />
        </Field>
      ) : null}
      <Hint>Schedules and a longer wait are in Settings → Access after setup.</Hint>
    </div>
  );
}

function PermissionsStep({ state, update, inShell, api, platform, onReady }) {
  const household = state.who === 'household';
  const sharing = household ? householdSharing({ dataCollection: state.config?.data_collection, captureKeystrokes: state.config?.capture_keystrokes }) : null;
  const intention = typeof state.config?.intention === 'string' && state.config.intention.trim() ? state.config.intention : intentionOf(state);
  return (
    <div className="space-y-4">
      {inShell ? (
        <div className="space-y-3 rounded-chip border border-line p-4" data-testid="setup-review">
          {!household ? (
            <div>
              <p className="font-semibold text-ink" data-testid="setup-review-summary">
                {levelLabel(state.level)} protection · {state.firmness} response
              </p>
              <p className="text-small text-ink" data-testid="setup-review-intention">
                {intention}
              </p>
              <p className="text-small text-ink">To pause or stop, {GATE_SENTENCES[state.method]}</p>
            </div>
          ) : null}
          <p className="text-small text-muted">{checksParagraph(state)}</p>
          {sharing ? (
            <div data-testid="setup-review-sharing">
              <p className="text-small font-semibold text-ink">{state.household} can see</p>
              <SharingList lines={sharing.shared} />
              <p className="text-small text-muted">Confirm the latest profile with your administrator before starting. Settings may still be syncing.</p>
            </div>
          ) : null}
          <DocumentLinks />
          <Checkbox testId="setup-terms" checked={state.terms} onChange={(terms) => update({ terms })}>
            {TERMS}
          </Checkbox>
          <Checkbox testId="setup-monitoring-consent" checked={state.monitoring} onChange={(monitoring) => update({ monitoring })}>
            {MONITORING}
          </Checkbox>
        </div>
      ) : null}
      {reviewed(state, inShell) ? <PermissionsPanel platform={inShell ? platform : 'web'} api={api} onReady={onReady} /> : null}
    </div>
  );
}
