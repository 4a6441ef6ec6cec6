import { getUpdate, installUpdate, onUpdateAvailable, onUpdateProgress } from './commands';
import { errorText } from './format';
import type { UpdateInfo, UpdateProgress } from './types';

/** The pending update as one view sees it, and its installation from that view. */
export class PendingUpdate {
  info = $state.raw<UpdateInfo | null>(null);
  installing = $state(false);
  progress = $state.raw<UpdateProgress | null>(null);
  installError = $state('');

  /** Asks the host again; a failure leaves the state as it is. */
  refresh = async () => {
    try {
      this.info = await getUpdate();
    } catch {
      // the next event or check brings it
    }
  };

  /** The host answers only on failure: on success the application restarts. */
  install = async () => {
    this.installing = true;
    this.progress = null;
    this.installError = '';
    try {
      await installUpdate();
    } catch (failure) {
      this.installError = errorText(failure);
      await this.refresh();
    }
    this.installing = false;
  };

  subscriptions() {
    return [onUpdateAvailable((info) => (this.info = info)), onUpdateProgress((p) => (this.progress = p))];
  }
}
