import { useEffect, useState } from 'preact/hooks';
import { Route, Switch } from 'wouter-preact';

import { GuestPage } from './guest/GuestPage.jsx';

const RETRY_MS = 3000;

// A screen whose code is a chunk of its own, fetched when the screen is
// first drawn (again after a pause, should the server be out of reach).
function lazy(load) {
  let loaded = null;
  return function Lazy(props) {
    const [Screen, setScreen] = useState(() => loaded);
    useEffect(() => {
      if (Screen) return undefined;
      let live = true;
      let timer;
      const attempt = () =>
        load().then(
          (component) => {
            loaded = component;
            if (live) setScreen(() => component);
          },
          () => {
            if (live) timer = setTimeout(attempt, RETRY_MS);
          },
        );
      attempt();
      return () => {
        live = false;
        clearTimeout(timer);
      };
    }, []);
    return Screen ? <Screen {...props} /> : null;
  };
}

const AdminPage = lazy(() => import('./admin/AdminPage.jsx').then((m) => m.AdminPage));
const SlideshowPage = lazy(() => import('./slideshow/SlideshowPage.jsx').then((m) => m.SlideshowPage));
const PosterPage = lazy(() => import('./poster/PosterPage.jsx').then((m) => m.PosterPage));

// The screens, each reached only by its address. Patterns match without
// regard to letter case and with or without a trailing slash; any other path
// draws nothing. The guest screen, opened on the guests' phones, comes with
// the page; the host's screens follow as chunks.
export function App() {
  return (
    <Switch>
      <Route path="/" component={GuestPage} />
      <Route path="/admin" component={AdminPage} />
      <Route path="/slideshow" component={SlideshowPage} />
      <Route path="/poster" component={PosterPage} />
    </Switch>
  );
}
