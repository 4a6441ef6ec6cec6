export type Route = 'main' | 'settings' | 'recorder' | 'prompt';

const ROUTES: Readonly<Record<string, Route>> = {
  '/recorder': 'recorder',
  '/settings': 'settings',
  '/prompt': 'prompt',
};

/** The view for a URL fragment ("#/settings"); an empty or unknown fragment is the main view. */
export function routeOf(hash: string): Route {
  const path = hash.startsWith('#') ? hash.slice(1) : hash;
  return ROUTES[path === '' ? '/' : path] ?? 'main';
}
