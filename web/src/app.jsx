import { Route, Switch } from 'wouter-preact';

import { AdminPage } from './admin/AdminPage.jsx';
import { GuestPage } from './guest/GuestPage.jsx';
import { PosterPage } from './poster/PosterPage.jsx';
import { SlideshowPage } from './slideshow/SlideshowPage.jsx';

// The screens, each reached only by its address. Patterns match without
// regard to letter case and with or without a trailing slash; any other path
// draws nothing.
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
