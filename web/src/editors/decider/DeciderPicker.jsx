// The decision-model picker, shared by the decision-model section of
// Settings and the setup wizard. Controlled like the other editors: it
// shows `value` (a `DeciderForm`, see decider.js) and reports every change
// as a whole new form; the host checks it with `deciderProblem` and saves
// `deciderPatch(form, config)` with `duvire_config_set`.
//
//   <DeciderPicker
//     value={form}            // DeciderForm
//     onChange={(form) => …}  // a whole new DeciderForm
//     api={duvireApi}         // the command client (install, verify, test)
//     disabled={false}        // governed settings that may not change
//     native={true}           // connected to the Duvire
//     setup={false}           // true inside the setup wizard
//     platform="macos"        // usePlatform()'s word
//   />
//
//   <OnDeviceModePicker value={form} api={duvireApi} native disabled={false} onPick={(form) => …} platform="macos" />
//
// Downloads, verifications and tests run in the Duvire; a result that
// arrives after the picker is gone is dropped.
import { useEffect, useRef, useState } from 'react';
import { buildData } from '../../buildData.js';
import { errorText } from '../../frame/api.js';
import { Badge, Button, Card, Disclosure, Field, Hint, Notice, OptionCard, RadioGroup, Select, Switch, TextInput } from '../../frame/widgets.jsx';
import {
  defaultAdaptiveModel,
  deciderFormFromConfig,
  deciderProviders,
  downloadPercent,
  imagesOnlyIntro,
  imagesOnlyModel,
  imagesOnlySize,
  offeredPackages,
  onDeviceForm,
  packageHint,
  packageOf,
  providerLabel,
  testConfigOf,
  testResultText,
  verifyConfigOf,
} from './decider.js';

export const READY_TEXT = 'Verified and ready. The model passed a sample check.';
export const VERIFY_FAILED_TEXT = 'Verification failed. Download the model again.';
const VERIFYING_TEXT = 'Verifying files and running a sample check…';

function useAlive() {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}

function useLatest(value) {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}

// A radio group under its visible caption (the group is named by its label).
function Group({ label, children }) {
  return (
    <div className="grid gap-2">
      <p aria-hidden="true" className="text-caption font-semibold text-muted">
        {label}
      </p>
      <RadioGroup label={label}>{children}</RadioGroup>
    </div>
  );
}

function Message({ message }) {
  if (!message) return null;
  return (
    <div data-testid="decider-message" data-ok={message.ok ? 'true' : 'false'} role={message.ok ? 'status' : 'alert'}>
      <Notice tone={message.ok ? 'good' : 'alert'}>{message.text}</Notice>
    </div>
  );
}

/** "Adaptive" or "Images only", the package and the battery switch. */
export function OnDeviceModePicker({ value, api, native = false, disabled = false, onPick, platform }) {
  const [available, setAvailable] = useState(native ? null : true);
  const alive = useAlive();
  const pick = useLatest(onPick);
  useEffect(() => {
    if (!native) {
      setAvailable(true);
      return;
    }
    setAvailable(null);
    Promise.resolve()
      .then(() => api.mirelAvailable())
      .then(
        (answer) => alive.current && setAvailable(answer === true),
        () => alive.current && setAvailable(false),
      );
  }, [api, native, alive]);

  const imagesOnly = value.model === imagesOnlyModel;
  useEffect(() => {
    if (available === false && !value.managed && !imagesOnly) pick.current?.(onDeviceForm(imagesOnlyModel));
  }, [available, value.managed, imagesOnly, pick]);

  if (available === false && value.managed) {
    return <Notice tone="info">This build doesn’t support on-device text checks. Ask your household to choose Omba Cloud in the Portal.</Notice>;
  }
  const choose = (model) => {
    if (model !== value.model) onPick?.({ ...value, model, localReady: false });
  };
  const packages = offeredPackages(platform);
  return (
    <div className="grid gap-3" data-testid="on-device-mode">
      {!value.managed ? (
        <Group label="On-device protection">
          {available === true ? (
            <OptionCard
              data-testid="mode-adaptive"
              title="Adaptive"
              line="Recommended · Checks images, searches and new page text against your guidelines."
              selected={!imagesOnly}
              disabled={disabled}
              onSelect={() => imagesOnly && choose(defaultAdaptiveModel)}
            />
          ) : null}
          <OptionCard
            data-testid="mode-images-only"
            title="Images only"
            line="13 MB · A lighter option without written guidelines or search checks."
            selected={imagesOnly}
            disabled={disabled}
            onSelect={() => choose(imagesOnlyModel)}
          />
        </Group>
      ) : null}
      {!imagesOnly && available === true ? (
        <>
          <Field label="On-device options" hint={packageHint(value.model)}>
            <Select
              data-testid="package-select"
              value={value.model}
              disabled={disabled}
              options={packages.map((pkg) => ({ id: pkg.id, label: `${pkg.title} · ${pkg.size}` }))}
              onChange={(model) => choose(model)}
            />
          </Field>
          <Switch
            data-testid="battery-saver"
            label="Save battery"
            line="Space out checks as you scroll. Switching tabs or apps still gets priority."
            checked={value.batterySaver === true}
            disabled={disabled}
            onChange={(on) => onPick?.({ ...value, batterySaver: on })}
          />
        </>
      ) : null}
    </div>
  );
}

function Licenses({ adaptive }) {
  return (
    <details data-testid="model-licenses" className="rounded-card border border-line p-3">
      <summary className="cursor-pointer text-body font-semibold">Model licenses</summary>
      <p className="mt-2 text-small text-muted" data-testid="model-credit">
        {`Image classifier by ${buildData.classifierAuthor}`}
        {adaptive ? ' · Text analysis licensed under Apache 2.0' : ''}
      </p>
      <pre className="mt-2 max-h-48 overflow-y-auto whitespace-pre-wrap rounded-chip bg-surface-alt p-2 text-caption font-normal" data-testid="model-license-text">
        {`${buildData.classifierLicense}\n\n${buildData.apacheLicense}`}
      </pre>
    </details>
  );
}

function OnDevicePanel({ value, change, api, native, disabled, setup, platform, busy, percent, message, install }) {
  const imagesOnly = value.model === imagesOnlyModel;
  const pkg = packageOf(value.model);
  const size = imagesOnly ? imagesOnlySize : (pkg?.size ?? '');
  const title = imagesOnly ? 'On-device image protection' : `Adaptive · ${pkg?.title ?? value.model}`;
  return (
    <div className="grid gap-3" data-testid="decider-on-device">
      {!setup || value.managed ? (
        <OnDeviceModePicker value={value} api={api} native={native} disabled={disabled || busy} onPick={change} platform={platform} />
      ) : null}
      <Card>
        <div className="flex flex-wrap items-center gap-2">
          <h3 className="text-heading font-semibold" data-testid="on-device-title">
            {title}
          </h3>
          <Badge tone="good">{value.managed ? 'On device' : 'Free'}</Badge>
        </div>
        {imagesOnly ? (
          <>
            <p className="text-body">{imagesOnlyIntro}</p>
            <Hint>One download from Hugging Face uses 26 MB of storage including a recovery copy. For written rules, choose Adaptive on a supported device or bring your own key.</Hint>
          </>
        ) : (
          <>
            <p className="text-body">New pages get checked first. As the screen settles, Omba spaces out image checks and skips repeated text.</p>
            <Hint>Connect to Wi-Fi for the initial download from Hugging Face. Checks use live screen text and images on this device. If interrupted, select Download again to resume.</Hint>
          </>
        )}
      </Card>
      {busy && percent !== null ? (
        <div className="grid gap-1" data-testid="download-progress">
          <progress aria-label="Model download" max={100} value={percent} className="w-full" />
          <p className="text-small text-muted" data-testid="download-progress-text">
            {percent >= 100 ? VERIFYING_TEXT : `${percent}% of ${size}`}
          </p>
        </div>
      ) : null}
      <div className="flex flex-wrap gap-2">
        <Button data-testid="model-download" disabled={!native || busy} onClick={() => install(true)}>
          {busy ? 'Preparing model…' : value.localReady ? 'Download again' : `Download model · ${size}`}
        </Button>
        <Button data-testid="model-verify" variant="secondary" disabled={!native || busy} onClick={() => install(false)}>
          Verify installed copy
        </Button>
      </div>
      {!native ? <Hint>Open Duvire on your device to download the model.</Hint> : null}
      <Message message={message} />
      <Hint>Missing screen access or a failed model can temporarily cover your screen. Restore access or download again to recover.</Hint>
      <Licenses adaptive={!imagesOnly} />
      {!value.managed && !setup ? <Hint>Saving replaces your provider key. Written guidelines apply in Adaptive mode or with your own API key.</Hint> : null}
    </div>
  );
}

function keyPlaceholder(form) {
  if (form.hasKey) return '•••••••• saved';
  if (form.provider === 'vintora' && buildData.vintoraKeyPrefix) return `${buildData.vintoraKeyPrefix}…`;
  return 'Paste the key';
}

function RemotePanel({ value, change, native, disabled, busy, message, runTest }) {
  const label = providerLabel(value.provider);
  const key = typeof value.key === 'string' ? value.key : '';
  const typed = key.trim() !== '';
  const host = deciderProviders.find((row) => row.id === value.provider);
  return (
    <div className="grid gap-3" data-testid="decider-remote">
      {value.relayed ? (
        <div className="flex flex-wrap items-center justify-between gap-2">
          <Hint>
            {value.provider === 'omba'
              ? 'Omba Cloud is included in your plan. Checks run through Omba with no key to manage.'
              : `${label}, on your household’s key. The key stays on Omba’s server and checks go through Omba, so there is none on this device.`}
          </Hint>
          <Button data-testid="decider-test" variant="secondary" size="sm" disabled={!native || busy} busy={busy} onClick={runTest}>
            Test
          </Button>
        </div>
      ) : (
        <div className="flex items-end gap-2">
          <div className="flex-1">
            <Field label={`${label} key`} hint={value.hasKey && !typed ? 'A key is saved on this device. Paste a new one to replace it.' : 'Kept on this device and never shown again.'}>
              <TextInput
                data-testid="decider-key"
                type="password"
                autoComplete="off"
                spellCheck={false}
                value={key}
                placeholder={keyPlaceholder(value)}
                disabled={disabled}
                onChange={(key) => change({ key })}
              />
            </Field>
          </div>
          <Button data-testid="decider-test" variant="secondary" disabled={disabled || !native || busy || (!value.hasKey && !typed)} busy={busy} onClick={runTest}>
            Test
          </Button>
        </div>
      )}
      <Message message={message} />
      {!native && !value.relayed ? <Hint>Testing a key works in the installed app.</Hint> : null}
      {value.provider === 'vintora' && !value.relayed ? <Hint>{`Get a Vintora key at ${buildData.providerWebsite}.`}</Hint> : null}
      {!value.relayed ? (
        <Disclosure title="Use a different decision endpoint" hint={value.provider === 'vintora' ? 'Vintora, directly' : label} data-testid="decider-endpoint">
          <div className="grid gap-3">
          <Group label="Decision model host">
            {deciderProviders.map((row) => (
              <OptionCard
                key={row.id}
                data-testid={`decider-host-${row.id}`}
                title={row.label}
                line={row.line}
                badge={row.id === 'vintora' ? <Badge tone="good">Recommended</Badge> : undefined}
                selected={value.provider === row.id}
                disabled={disabled}
                onSelect={() => change({ provider: row.id, model: row.defaultModel, endpoint: '', key: '', hasKey: false })}
              />
            ))}
          </Group>
          <Field label="Model" hint={host && host.defaultModel === '' ? 'Leave empty for the host’s default.' : undefined}>
            <TextInput data-testid="decider-model" value={value.model} placeholder={host?.defaultModel || 'default'} disabled={disabled} onChange={(model) => change({ model })} />
          </Field>
          {value.provider !== 'vintora' ? (
            <Field
              label="Address"
              hint={value.provider === 'openrouter' ? 'Leave empty for OpenRouter’s Decisions API.' : `The Orvandine URL, e.g. ${buildData.customEndpointExample}`}
            >
              <TextInput data-testid="decider-address" value={value.endpoint} inputMode="url" disabled={disabled} onChange={(endpoint) => change({ endpoint })} />
            </Field>
          ) : null}
          </div>
        </Disclosure>
      ) : null}
    </div>
  );
}

export function DeciderPicker({ value, onChange, api, disabled = false, native = false, setup = false, platform }) {
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState(null);
  const [percent, setPercent] = useState(null);
  const alive = useAlive();
  const report = useLatest(onChange);
  const form = useLatest(value);

  const replace = (next) => {
    setMessage(null);
    report.current?.(next);
  };
  const change = (fields) => replace({ ...form.current, ...fields });

  const install = async (download) => {
    const start = form.current;
    const tracking = download && start.model !== imagesOnlyModel;
    setBusy(true);
    setMessage(null);
    setPercent(tracking ? 0 : null);
    try {
      if (download) {
        await api.installLocalModel(start.model, (reported) => {
          const next = downloadPercent(reported);
          if (tracking && next !== null && alive.current) setPercent(next);
        });
      } else {
        const answer = await api.decideTest(verifyConfigOf(start.model));
        if (answer === null || typeof answer !== 'object' || answer.ok !== true) {
          const error = typeof answer?.error === 'string' && answer.error.trim() !== '' ? answer.error : VERIFY_FAILED_TEXT;
          throw new Error(error);
        }
      }
      if (!alive.current) return;
      report.current?.({ ...start, localReady: true });
      setMessage({ ok: true, text: READY_TEXT });
    } catch (failure) {
      if (!alive.current) return;
      report.current?.({ ...start, localReady: false });
      setMessage({ ok: false, text: errorText(failure) || VERIFY_FAILED_TEXT });
    } finally {
      if (alive.current) {
        setBusy(false);
        setPercent(null);
      }
    }
  };

  const runTest = async () => {
    const start = form.current;
    setBusy(true);
    setMessage(null);
    try {
      const answer = await api.decideTest(testConfigOf(start));
      if (alive.current) setMessage({ ok: answer?.ok === true, text: testResultText(answer, providerLabel(start.provider)) });
    } catch (failure) {
      if (alive.current) setMessage({ ok: false, text: errorText(failure) });
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const local = value.provider === 'local';
  return (
    <div className="grid gap-4" data-testid="decider-picker">
      {!value.managed && !value.relayed && !setup ? (
        <Group label="Where to check">
          <OptionCard
            data-testid="where-device"
            title="On this device"
            line="Free image or adaptive checks. No account or key."
            selected={local}
            disabled={disabled || busy}
            onSelect={() => !local && replace(onDeviceForm(defaultAdaptiveModel))}
          />
          <OptionCard
            data-testid="where-key"
            title="My API key"
            line="Interpret written guidelines with your provider."
            selected={!local}
            disabled={disabled || busy}
            onSelect={() => local && replace(deciderFormFromConfig(null))}
          />
        </Group>
      ) : null}
      {local && !value.relayed ? (
        <OnDevicePanel
          value={value}
          change={replace}
          api={api}
          native={native}
          disabled={disabled}
          setup={setup}
          platform={platform}
          busy={busy}
          percent={percent}
          message={message}
          install={install}
        />
      ) : (
        <RemotePanel value={value} change={change} native={native} disabled={disabled} busy={busy} message={message} runTest={runTest} />
      )}
    </div>
  );
}
