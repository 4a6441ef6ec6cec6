import {
  backendLogin,
  backendLogout,
  backendServer,
  backendStatus,
  canSelfUpdate,
  checkForUpdateNow,
  getAppVersion,
  getSettings,
  hasApiKey,
  listDevices,
  onBackendChanged,
  onBackendLoginError,
  openBackendKeysPage,
  releaseAll,
  saveSettings,
  setApiKey,
  testDevices,
} from './commands';
import { errorText, retentionLabel } from './format';
import { rangeRefusals, settingsRangeError, vocabularyError, withAllowlistEntry } from './settingsForm';
import type {
  BackendServer,
  BackendStatus,
  DeviceLevels,
  DeviceList,
  Service,
  Settings,
  UpdateCheckStatus,
} from './types';
import { PendingUpdate } from './updates.svelte';

/** The key services whose keys the page stores, with their shown names. */
export const KEY_SERVICES: ReadonlyArray<{ id: Service; name: string }> = [{ id: 'deepscript', name: 'DeepScript' }];

/** The settings page's state: the form as read from the host, the keys, the backend login and the updates. */
export class SettingsEditor {
  settings = $state<Settings | null>(null);
  vocabulary = $state('');
  devices = $state.raw<DeviceList>({ inputs: [], outputs: [] });
  keyPresent = $state<Record<string, boolean>>({ deepscript: false });
  keyInput = $state<Record<string, string>>({ deepscript: '' });
  allowInput = $state('');
  testing = $state(false);
  testResult = $state.raw<DeviceLevels | null>(null);
  savedMessage = $state('');
  pageError = $state('');
  server = $state.raw<BackendServer | null>(null);
  status = $state.raw<BackendStatus | null>(null);
  backendBusy = $state(false);
  backendError = $state('');
  version = $state('…');
  selfUpdate = $state<boolean | null>(null);
  checking = $state(false);
  checkResult = $state.raw<UpdateCheckStatus | null>(null);
  readonly update = new PendingUpdate();
  #statusSequence = 0;

  /** Each ranged setting's refusal while its field holds a value outside the range of the table. */
  rangeRefusals = $derived(rangeRefusals(this.settings ?? {}));
  vocabularyError = $derived(vocabularyError(this.vocabulary));
  #retentionDays = $derived(this.rangeRefusals.retention_days ? null : (this.settings?.retention_days ?? null));
  /** The retention label for the hint; "N Tage" while the field holds no valid number (saving then refuses it). */
  retention = $derived(this.#retentionDays === null ? 'N Tage' : retentionLabel(this.#retentionDays));
  shownVersion = $derived(
    this.selfUpdate !== true
      ? null
      : (this.update.info?.version ?? (this.checkResult?.status === 'available' ? this.checkResult.version : null)),
  );
  installable = $derived(this.selfUpdate === true && this.update.info !== null);
  serverHost = $derived.by(() => {
    if (!this.server) return '…';
    try {
      return new URL(this.server.base_url).host;
    } catch {
      return this.server.base_url;
    }
  });

  /** Reads everything the page shows and subscribes to the host's events; answers the operation that ends it. */
  start(): () => void {
    this.#loadForm();
    backendServer().then(
      (answer) => (this.server = answer),
      (failure) => (this.backendError = errorText(failure)),
    );
    this.loadStatus();
    getAppVersion().then(
      (v) => (this.version = v),
      () => {},
    );
    canSelfUpdate().then(
      (v) => (this.selfUpdate = v),
      () => {},
    );
    this.update.refresh();
    return releaseAll([
      onBackendChanged(this.loadStatus),
      onBackendLoginError((message) => (this.backendError = message)),
      ...this.update.subscriptions(),
    ]);
  }

  async #loadForm() {
    try {
      const loaded = await getSettings();
      this.vocabulary = loaded.vocabulary.join('\n');
      this.settings = loaded;
      for (const service of KEY_SERVICES) this.keyPresent[service.id] = await hasApiKey(service.id);
      this.devices = await listDevices();
    } catch (failure) {
      this.pageError = errorText(failure);
    }
  }

  async #runWithMessage(message: string, operation: () => Promise<void>) {
    this.savedMessage = '';
    this.pageError = '';
    try {
      await operation();
      this.savedMessage = message;
    } catch (failure) {
      this.pageError = errorText(failure);
    }
  }

  saveKey = (service: Service, text: string) =>
    this.#runWithMessage(text === '' ? 'Schlüssel entfernt' : 'Schlüssel gespeichert', async () => {
      await setApiKey(service, text);
      this.keyPresent[service] = await hasApiKey(service);
      this.keyInput[service] = '';
    });

  addAllowed = (event?: Event) => {
    event?.preventDefault();
    if (!this.settings) return;
    this.settings.allowlist = withAllowlistEntry(this.settings.allowlist, this.allowInput);
    this.allowInput = '';
  };

  /** Removes the entry at `index`: the list may hold the same entry twice, and only the one clicked goes. */
  removeAllowed = (index: number) => {
    if (this.settings) this.settings.allowlist = this.settings.allowlist.filter((_, i) => i !== index);
  };

  /** Validates in the page, sends the whole record and shows what the host stored. */
  async #store() {
    if (!this.settings) return;
    const refused = settingsRangeError(this.settings) || this.vocabularyError;
    if (refused) throw refused;
    this.settings.vocabulary = this.vocabulary.split('\n');
    await saveSettings($state.snapshot(this.settings));
    const stored = await getSettings();
    this.vocabulary = stored.vocabulary.join('\n');
    this.settings = stored;
  }

  save = () => this.#runWithMessage('Einstellungen gespeichert ✓', () => this.#store());

  test = async () => {
    this.testing = true;
    this.testResult = null;
    await this.#runWithMessage('', async () => {
      await this.#store();
      this.testResult = await testDevices();
    });
    this.testing = false;
  };

  loadStatus = async () => {
    const sequence = ++this.#statusSequence;
    try {
      const answer = await backendStatus();
      if (sequence === this.#statusSequence) this.status = answer;
    } catch (failure) {
      if (sequence === this.#statusSequence) this.backendError = errorText(failure);
    }
  };

  async #backendAction(command: () => Promise<unknown>) {
    this.backendBusy = true;
    this.backendError = '';
    try {
      await command();
    } catch (failure) {
      this.backendError = errorText(failure);
    }
    this.backendBusy = false;
    this.loadStatus();
  }

  login = () => this.#backendAction(backendLogin);
  logout = () => this.#backendAction(backendLogout);

  openKeysPage = (event: MouseEvent) => {
    event.preventDefault();
    openBackendKeysPage().catch((failure) => (this.backendError = errorText(failure)));
  };

  check = async () => {
    this.checking = true;
    this.checkResult = null;
    let result: UpdateCheckStatus;
    try {
      result = await checkForUpdateNow();
    } catch (failure) {
      this.checkResult = { status: 'error', message: errorText(failure) };
      this.checking = false;
      return;
    }
    this.checkResult = result;
    if (result.status === 'available') await this.update.refresh();
    this.checking = false;
  };
}
